#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/files/record_store.h"

// Where a catalogue's data files are kept, and the one place where that is chosen for every
// program (kxshell, kxdevices, kxdata). A kind of store is one StoreKind, defined beside its store;
// store_place.cpp lists them all.
namespace kx {

// Who may do what with a catalogue shared by a team, where the kind of store has accounts: the
// owner alone makes and alters the schema, an editor adds, changes and deletes, a sender reads
// and sends (and writes the send log). Names of roles of the server.
struct CatalogueRoles {
  std::string owner = "kxowner", editor = "kxedit", sender = "kxsend";
};

// What makes one kind of store, for the code that chooses and makes stores.
struct StoreKind {
  const char* name;  // "files", "server"
  // Whether `text`, a place named by a person (kxdata's FROM and TO), is one of this kind's.
  bool (*names)(const std::string& text);
  // What is wrong with the place `where`, in words that repeat none of it (it may hold a
  // password); "" when it can be used.
  std::string (*problem)(const std::string& where);
  // `where` for messages: never a password.
  std::string (*shown)(const std::string& where);
  // The stores of these files at `where`, in the same order; stores made together share what the
  // kind shares (on a server, one connection and so its transactions: RecordStore::beginWrites).
  std::vector<std::unique_ptr<RecordStore>> (*make)(const std::string& where, const std::vector<FileDecl>& files);
  // Makes the catalogue of these files at `where` ready for a team, whoever runs it and in
  // whatever order people connect after it: what is missing made, everything owned by
  // `roles.owner`, and the grants the editor and the sender need, now and for tables made later.
  // `said` gets a line for each thing done, or left undone and why. Null: the kind has no
  // accounts, and a create of each store is all there is to it.
  FileStatus (*prepare)(const std::string& where, const std::vector<FileDecl>& files, const CatalogueRoles& roles,
                        std::vector<std::string>& said) = nullptr;
  // Faults in who owns the catalogue at `where` and who may change it, each with the statement
  // that mends it. Null: nothing of the kind to look at.
  FileStatus (*checkAccess)(const std::string& where, std::vector<std::string>& problems) = nullptr;
  // Overwrites in place whatever secret `text` holds as a place of this kind (a password), or
  // nothing; and `where` with its secrets left out, for a program started from this one.
  void (*hide)(char* text) = nullptr;
  std::string (*withoutSecrets)(const std::string& where) = nullptr;
};

// What `ps` would show of the program's arguments loses every password at once: each argument
// that holds one is overwritten in place. Call it first thing, after copying the arguments.
void hideSecretsOf(int argc, char** argv);
// `where`, a place as KX_DATABASE gives it, without its password (for the runner's environment).
std::string withoutSecrets(const std::string& where);

// A kind of store, and where in it: for the SQLite files their directory ("" the current one),
// for a PostgreSQL server a libpq connection string or URI.
struct StorePlace {
  const StoreKind* kind;
  std::string where;

  // The SQLite files of `directory` ("" the current one).
  static StorePlace files(std::string directory = "");
  // A place named by a person: a connection string or URI ("postgresql://...", "host=...
  // dbname=...") unless it names a directory that exists; else a directory (that may not exist).
  static StorePlace given(const std::string& text);

  // Whether these are the files of a directory (`where`).
  bool inDirectory() const;
  std::string problem() const { return kind->problem(where); }
  // For messages: the directory, or the database's host, port and name, never a password.
  std::string shown() const { return kind->shown(where); }
};

// What a program was told of where its catalogue is kept, as it was told.
struct StoreOptions {
  std::string database;               // --database CONNINFO; "" when not given
  const char* environment = nullptr;  // KX_DATABASE as the environment has it; null when unset
  // --directory DIR: the files there ("" the current directory, for a program that moved into
  // DIR itself); none when not given.
  std::optional<std::string> directory;
};

// The place the options choose, the same in every program: the first of them that is given, in
// the order --database, --directory, KX_DATABASE, then the files of the current directory. An
// option on the command line wins over the environment's KX_DATABASE.
StorePlace chooseStorePlace(const StoreOptions& given);

// What every program says when the place chosen cannot be used as it was given; "" when it can.
std::string unusablePlace(const StorePlace& place);

// The stores of these files at `place`, in the same order (see StoreKind::make).
std::vector<std::unique_ptr<RecordStore>> makeStores(const StorePlace& place, const std::vector<FileDecl>& files);

}  // namespace kx
