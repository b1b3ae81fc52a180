#pragma once
#include <memory>
#include <string>
#include <vector>

#include "runtime/files/record_store.h"

namespace kx {

// Where a catalogue's data files are kept: SQLite files in a directory, or the tables of a
// PostgreSQL database.
struct StorePlace {
  std::string directory;  // SQLite: the files' directory; "" the current one
  std::string database;   // PostgreSQL: a libpq connection string or URI; not "" means the server

  bool onServer() const { return !database.empty(); }
  // What a tool is given: a connection string or URI ("postgresql://...", "host=... dbname=...")
  // unless it names a directory that exists.
  static StorePlace given(const std::string& text);
  // For messages: the directory, or the database's host, port and name, never a password.
  std::string shown() const;
};

// The stores of these files at `place`, in the same order. On a server, stores made together
// share one connection, and so their transactions (see RecordStore::beginWrites).
std::vector<std::unique_ptr<RecordStore>> makeStores(const StorePlace& place, const std::vector<FileDecl>& files);

}  // namespace kx
