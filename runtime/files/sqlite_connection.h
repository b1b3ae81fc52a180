#pragma once
#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>

#include "runtime/files/record_store.h"

// SQLite's side of a data file: the connection to its database, its statements prepared once and
// kept, the busy handler that asks the program's question (busy_wait.h), and values into and out
// of statements. Only the files' store (sqlite_store.cpp) speaks to it.
namespace kx {

// Resets a statement when the step that uses it is over, whatever way it ends, so that no
// statement holds a read open after it.
class Use {
 public:
  explicit Use(sqlite3_stmt* s) : s_(s) {}
  ~Use() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

 private:
  sqlite3_stmt* s_;
};

// A column of the current row as a value.
Value columnValue(sqlite3_stmt* s, int col);
// The same into a value in place: a row kept from an earlier batch keeps its text's storage.
void assignColumn(Value& v, sqlite3_stmt* s, int col);
// A value as parameter `idx`; a value above all as the empty blob, which SQLite sorts after every
// number and text.
void bindValue(sqlite3_stmt* s, int idx, const Value& v);

class SqliteConnection {
 public:
  // The database of the file `fileName`, not yet opened.
  explicit SqliteConnection(std::string fileName) : fileName_(std::move(fileName)) {}
  ~SqliteConnection() { close(); }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* db() const { return db_; }
  bool isOpen() const { return db_ != nullptr; }
  // Opens the file with sqlite3_open_v2's `flags`; a failure leaves it closed. `asItStands`: the
  // file is taken as one that nobody changes (SQLite's immutable), for a folder nobody may write.
  FileStatus open(int flags, bool asItStands = false);
  // Whether the last failure is that of a file in WAL mode whose folder nobody may write: its
  // shared index (-shm) cannot be made, so that no connection of the usual kind can read it.
  bool readOnlyWal() const;
  // The busy handler that asks the program's question, back after a look that waits for nothing.
  void restoreBusyHandler() { sqlite3_busy_handler(db_, &SqliteConnection::onBusy, this); }
  // Finalizes every statement and closes the database.
  void close();

  // The last failure: another program holding the file is kFileBusy, the caller may try again; a
  // file or folder this process may not write is kReadOnly; anything else kFileError, each with
  // SQLite's text.
  FileStatus error() const;
  static FileStatus notOpen() { return FileStatus::failure(kFileError, "File not open"); }

  // The statement of `sql`, prepared on its first use and kept until close(); null (status set)
  // when it does not prepare.
  sqlite3_stmt* statement(const std::string& sql, FileStatus& status);
  // Runs SQL without results, counted.
  FileStatus exec(const char* sql);
  // Transaction control, not counted, its failure ignored: a ROLLBACK after a failure.
  void transaction(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  // Transaction control through a statement prepared once: the read snapshot comes with every
  // key of a list. Not counted.
  bool control(const std::string& sql);
  bool inTransaction() const { return db_ && !sqlite3_get_autocommit(db_); }

  // Remembers which file is open, to tell later whether it is still the same.
  bool rememberFile();
  // Whether the file at the name is still the one opened, and not emptied.
  bool sameFile() const;

  // Statements run since the connection was made: reads, writes, schema checks.
  long count = 0;

 private:
  struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  static int onBusy(void* self, int turn);

  std::string fileName_;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<sqlite3_stmt, StatementDeleter>> prepared_;
  std::chrono::steady_clock::time_point busySince_;  // the first try that found the file held
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace kx
