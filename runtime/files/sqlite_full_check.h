#pragma once
#include <atomic>
#include <mutex>

#include "runtime/files/file_decl.h"
#include "runtime/files/full_check.h"

struct sqlite3;

namespace kx {

// The full check of a data file in an SQLite database. SQLite's integrity_check holds a read lock
// for as long as it runs, and in a DELETE journal a reader keeps every writer out: so the file is
// first copied, a few pages at a time with the lock let go in between (SQLite's backup, which
// starts again when someone writes meanwhile), into a private temporary database that nobody
// else sees, and the copy is checked. The time of the last clean check is kept in the file's own
// table KX_CHECKED; keys found damaged are marked with KX_KEYS_DAMAGED (docs/data-files.md).
class SqliteFullCheck final : public FullCheck {
 public:
  explicit SqliteFullCheck(FileDecl decl) : decl_(std::move(decl)) {}
  Outcome run(std::int64_t now, std::int64_t within) override;
  void stop() override;

 private:
  FileDecl decl_;
  std::atomic<bool> stopped_{false};
  std::mutex checking_;
  sqlite3* copy_ = nullptr;  // while it is checked, for stop()
};

}  // namespace kx
