#include "runtime/files/sqlite_full_check.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "runtime/files/sqlite_sql.h"

namespace kx {

namespace {

using Outcome = FullCheck::Outcome;

// Pages copied while the file's read lock is held: about a megabyte, a moment's read.
constexpr int kPagesAStep = 256;
// How long the copy keeps trying while others hold the file, or write it and so start it over.
constexpr auto kCopyFor = std::chrono::seconds(60);
// How long a write of the check's own (the time, a mark) waits for the file.
constexpr int kWriteWaitMs = 2000;

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, Closer>;

Outcome notDone(std::string why) {
  Outcome o;
  o.problems.push_back(std::move(why));
  return o;
}

// A copy or a check that a page stops (SQLite's "database disk image is malformed") has found
// damage as much as any line of the check.
bool damaged(sqlite3* db) {
  const int code = sqlite3_errcode(db) & 0xFF;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}
Outcome damage(sqlite3* db) { return Outcome{Outcome::Kind::Damaged, {sqlite3_errmsg(db)}, false, false}; }

// The first column of each row of `sql` on `db`; false when it cannot be read.
bool lines(sqlite3* db, const std::string& sql, std::vector<std::string>& out) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return false;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(s, 0);
    out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
  }
  sqlite3_finalize(s);
  return rc == SQLITE_DONE;
}

// One transaction of the check's own on the file: `sql`, with `text` and `number` bound as ?1
// and ?2 where it takes them.
bool write(sqlite3* db, const std::vector<std::string>& statements, const std::string& text, std::int64_t number) {
  sqlite3_busy_timeout(db, kWriteWaitMs);
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  bool ok = true;
  for (const std::string& sql : statements) {
    sqlite3_stmt* s = nullptr;
    ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK;
    if (ok && sqlite3_bind_parameter_count(s) >= 1)
      sqlite3_bind_text(s, 1, text.data(), int(text.size()), SQLITE_TRANSIENT);
    if (ok && sqlite3_bind_parameter_count(s) >= 2) sqlite3_bind_int64(s, 2, number);
    ok = ok && sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
    if (!ok) break;
  }
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return ok;
}

// The name of the key a line of integrity_check blames on its contents alone (an entry missing,
// one too many, a value twice in a unique key), which a rebuild from the records mends; "" for any
// other fault.
std::string keyOnlyAt(const std::string& line) {
  for (const char* says : {" missing from index ", "wrong # of entries in index ", "non-unique entry in index "}) {
    const std::size_t at = line.find(says);
    if (at != std::string::npos && (at == 0 || line.rfind("row ", 0) == 0))
      return line.substr(at + std::string(says).size());
  }
  return "";
}

}  // namespace

void SqliteFullCheck::stop() {
  stopped_ = true;
  std::lock_guard<std::mutex> lock(checking_);
  if (copy_) sqlite3_interrupt(copy_);
}

FullCheck::Outcome SqliteFullCheck::run(std::int64_t now, std::int64_t within) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(decl_.fileName.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  Db file(raw);
  if (opened != SQLITE_OK) return notDone(sqlite3_errmsg(raw));

  // Nothing is written into a file that is not one of ours: an empty file being made just now,
  // say, or one that is missing (SQLite would make it).
  std::vector<std::string> last;
  if (!lines(file.get(), "PRAGMA application_id", last) || last.empty() ||
      std::strtoll(last.front().c_str(), nullptr, 10) != kApplicationId)
    return notDone("not a KX Shell data file");
  last.clear();
  if (lines(file.get(), std::string("SELECT CHECKED FROM ") + kCheckedTable, last) && !last.empty()) {
    const std::int64_t then = std::strtoll(last.front().c_str(), nullptr, 10);
    if (then <= now && now - then < within) return Outcome{Outcome::Kind::Recent, {}, false, false};
  }

  raw = nullptr;
  sqlite3_open_v2("", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Db copy(raw);
  sqlite3_backup* backup = copy ? sqlite3_backup_init(copy.get(), "main", file.get(), "main") : nullptr;
  if (!backup) return notDone(copy ? sqlite3_errmsg(copy.get()) : "no temporary database");
  const auto until = std::chrono::steady_clock::now() + kCopyFor;
  int rc;
  while ((rc = sqlite3_backup_step(backup, kPagesAStep)) != SQLITE_DONE) {
    if (stopped_ || std::chrono::steady_clock::now() > until) break;
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    // Between the steps the file is free for others, and the disk for the user's own reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(rc == SQLITE_OK ? 1 : 20));
  }
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    if (damaged(copy.get())) return damage(copy.get());
    return notDone(stopped_                                                      ? "stopped"
                   : rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? "the file was busy all along"
                                                                                 : sqlite3_errmsg(copy.get()));
  }

  std::vector<std::string> found;
  {
    std::lock_guard<std::mutex> lock(checking_);
    copy_ = copy.get();
  }
  const bool checked = !stopped_ && lines(copy.get(), "PRAGMA integrity_check", found);
  {
    std::lock_guard<std::mutex> lock(checking_);
    copy_ = nullptr;
  }
  if (!checked && !stopped_ && damaged(copy.get())) return damage(copy.get());
  if (!checked) return notDone(stopped_ ? "stopped" : sqlite3_errmsg(copy.get()));
  if (found.size() == 1 && found.front() == "ok") {
    // Not kept when the file cannot be written: it is then checked again at the next start.
    write(file.get(),
          {std::string("CREATE TABLE IF NOT EXISTS ") + kCheckedTable + " (CHECKED INTEGER NOT NULL)",
           std::string("DELETE FROM ") + kCheckedTable,
           std::string("INSERT INTO ") + kCheckedTable + " (CHECKED) VALUES (?2)"},
          "", now);
    return Outcome{Outcome::Kind::Whole, {}, false, false};
  }

  Outcome o{Outcome::Kind::Damaged, found, true, false};
  for (const std::string& line : found) {
    bool declared = false;
    for (const KeyDecl& k : decl_.keys) declared = declared || keyOnlyAt(line) == k.name;
    o.keysOnly = o.keysOnly && declared;
  }
  if (o.keysOnly) {
    const SqliteSql sql(decl_);
    o.keysMarked = write(file.get(), {sql.markTableSql, sql.markSql}, "found by the daily check: " + found.front(), 0);
  }
  return o;
}

}  // namespace kx
