#pragma once
#include <memory>
#include <string>
#include <vector>

#include "runtime/files/record_store.h"

// Where a catalogue's data files are kept, and the one place where that is chosen for every
// program (kxshell, kxdevices, kxdata). A kind of store is one StoreKind, defined beside its store;
// store_place.cpp lists them all.
namespace kx {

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
  bool directory = false;             // --directory DIR: the program works in DIR, its files there
};

// The place the options choose: the first of them that is given, in the order of the routine
// (--database, then KX_DATABASE, then the files of the current directory).
StorePlace chooseStorePlace(const StoreOptions& given);

// The stores of these files at `place`, in the same order (see StoreKind::make).
std::vector<std::unique_ptr<RecordStore>> makeStores(const StorePlace& place, const std::vector<FileDecl>& files);

}  // namespace kx
