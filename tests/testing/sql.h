#pragma once
// A connection of another program to a data file, as any SQLite client would have it: to put in
// what KX Shell would never write, to hold the file, and to read what is stored.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace kx::testing {

// What another program holds a file with to keep readers out too. Readers of a WAL file (the
// catalogue) go on beside every transaction but that of a connection in exclusive locking mode,
// which it can only take while no other connection has the file open, and which lasts until it
// closes; in a file with a DELETE journal (the devices) BEGIN EXCLUSIVE would do.
inline constexpr const char* kKeepReadersOut = "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE";

class Sql {
 public:
  explicit Sql(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
  }
  ~Sql() { sqlite3_close(db_); }
  Sql(const Sql&) = delete;
  Sql& operator=(const Sql&) = delete;

  // SQLite's result code, for a statement that may be refused.
  int tryExec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (err ? err : "?");
      sqlite3_free(err);
    }
  }
  // The first column of the first row, as its bytes ("NULL" for NULL, "" when there is no row).
  std::string one(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    if (sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(s, 0);
      out = t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s, 0)) : "NULL";
    }
    sqlite3_finalize(s);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace kx::testing
