#include "bench/floor.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace kx::bench {

namespace {

// On the index the list goes by: its copy, which the planner may take as well, is the list's check.
constexpr const char* kColumns = "SELECT POSITION, DESCR, RPTIN FROM REPORTS INDEXED BY BY_DESCR";

// The two-part form of the file service: the same description on the far side of the position,
// then the descriptions beyond. Any one-part form is slower somewhere: a row value, or an OR,
// walks the whole run of an equal description (212 us inside the run of 6,932 at a million
// against 9 us).
std::string beyondSql(bool forward) {
  const std::string cmp = forward ? ">" : "<", desc = forward ? "" : " DESC";
  return std::string("SELECT * FROM (") + kColumns + " WHERE DESCR = ?1 AND POSITION " + cmp + " ?2 ORDER BY POSITION" +
         desc + " LIMIT ?3) UNION ALL SELECT * FROM (" + kColumns + " WHERE DESCR " + cmp + " ?1 ORDER BY DESCR" +
         desc + ", POSITION" + desc + " LIMIT ?3) LIMIT ?3";
}

class SqliteFloor final : public FloorQueries {
 public:
  explicit SqliteFloor(const std::string& file) {
    // Read-write, as the file service opens it; SQLite's default page cache, as it has.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + file);
    // A program that opens the file first takes in its journal alone for a moment (the walk's
    // other process beside this one): that wait is not the floor's, and is not timed.
    sqlite3_busy_timeout(db_, 2000);
    first_ = prepare(std::string(kColumns) + " ORDER BY DESCR, POSITION LIMIT ?1");
    last_ = prepare(std::string(kColumns) + " ORDER BY DESCR DESC, POSITION DESC LIMIT ?1");
    after_ = prepare(beyondSql(true));
    before_ = prepare(beyondSql(false));
    from_ = prepare(std::string(kColumns) + " WHERE DESCR >= ?1 ORDER BY DESCR, POSITION LIMIT ?2");
    // The find index's query from the start, as the store asks it (sqlite_find.h).
    found_ = prepare(
        "SELECT o.POSITION, r.DESCR, r.RPTIN FROM REPORTS_FIND f JOIN REPORTS_FIND_ORDER o ON o.RANK = f.rowid "
        "JOIN REPORTS r ON r.POSITION = o.POSITION WHERE f.REPORTS_FIND MATCH ?1 AND f.rowid > 0 ORDER BY f.rowid "
        "LIMIT ?2");
    scanned_ = prepare(
        "SELECT r.POSITION, r.DESCR, r.RPTIN FROM REPORTS r LEFT JOIN INSTRUCT m ON m.POSITION = r.POSITION "
        "WHERE r.DESCR LIKE ?1 ESCAPE '\\' OR m.MEMO LIKE ?1 ESCAPE '\\' ORDER BY r.DESCR, r.POSITION LIMIT ?2");
  }
  ~SqliteFloor() override {
    for (sqlite3_stmt* s : {first_, last_, after_, before_, from_, found_, scanned_}) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
  }

  void fromEnd(bool forward, int limit, std::vector<FloorRow>& out) override {
    sqlite3_stmt* s = forward ? first_ : last_;
    sqlite3_bind_int(s, 1, limit);
    run(s, out);
  }
  void beyond(const FloorRow& row, bool forward, int limit, std::vector<FloorRow>& out) override {
    sqlite3_stmt* s = forward ? after_ : before_;
    sqlite3_bind_text(s, 1, row.descr.data(), int(row.descr.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, row.position);
    sqlite3_bind_int(s, 3, limit);
    run(s, out);
  }
  void atOrAfter(const std::string& text, int limit, std::vector<FloorRow>& out) override {
    sqlite3_bind_text(from_, 1, text.data(), int(text.size()), SQLITE_STATIC);
    sqlite3_bind_int(from_, 2, limit);
    run(from_, out);
  }
  bool found(const std::string& text, int limit, std::vector<FloorRow>& out) override {
    // A trigram needs three characters.
    std::size_t chars = 0;
    for (char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (chars < 3) return false;
    std::string phrase = "\"";
    for (char c : text) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    phrase += '"';
    sqlite3_bind_text(found_, 1, phrase.data(), int(phrase.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(found_, 2, limit);
    run(found_, out);
    return true;
  }
  void scanned(const std::string& text, int limit, std::vector<FloorRow>& out) override {
    const std::string pattern = likePattern(text);
    sqlite3_bind_text(scanned_, 1, pattern.data(), int(pattern.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(scanned_, 2, limit);
    run(scanned_, out);
  }

 private:
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    return s;
  }
  // Steps the statement to its end and resets it, so that no read stays open after it.
  void run(sqlite3_stmt* s, std::vector<FloorRow>& out) {
    std::size_t n = 0;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      if (n == out.size()) out.emplace_back();
      FloorRow& r = out[n++];
      r.position = sqlite3_column_int64(s, 0);
      r.descr.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)), sqlite3_column_bytes(s, 1));
      r.rptin = sqlite3_column_int64(s, 2);
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    out.resize(n);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt *first_ = nullptr, *last_ = nullptr, *after_ = nullptr, *before_ = nullptr, *from_ = nullptr,
               *found_ = nullptr, *scanned_ = nullptr;
};

}  // namespace

std::string likePattern(const std::string& text) {
  std::string p = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  return p + "%";
}

std::unique_ptr<FloorQueries> sqliteFloor(const std::string& file) { return std::make_unique<SqliteFloor>(file); }

void FloorList::keepLast() {
  if (page_.size() > kPageRows) page_.erase(page_.begin(), page_.end() - kPageRows);
}

void FloorList::keepFirst() {
  if (page_.size() > kPageRows) page_.resize(kPageRows);
}

void FloorList::firstPage() { q_->fromEnd(true, kPageRows, page_); }

void FloorList::lastPage() {
  q_->fromEnd(false, kPageRows, page_);
  std::reverse(page_.begin(), page_.end());
}

void FloorList::down() {
  if (page_.empty()) return;
  q_->beyond(page_.back(), true, 1, rows_);
  page_.insert(page_.end(), rows_.begin(), rows_.end());
  keepLast();
}

void FloorList::up() {
  if (page_.empty()) return;
  q_->beyond(page_.front(), false, 1, rows_);
  page_.insert(page_.begin(), rows_.begin(), rows_.end());
  keepFirst();
}

void FloorList::pageDown() {
  if (page_.empty()) return;
  q_->beyond(page_.back(), true, kPageRows, rows_);
  page_.insert(page_.end(), rows_.begin(), rows_.end());
  keepLast();
}

void FloorList::pageUp() {
  if (page_.empty()) return;
  q_->beyond(page_.front(), false, kPageRows, rows_);
  page_.insert(page_.begin(), rows_.rbegin(), rows_.rend());
  keepFirst();
}

void FloorList::search(const std::string& text) {
  q_->atOrAfter(text, kPageRows, page_);
  if (page_.size() < kPageRows) lastPage();
}

}  // namespace kx::bench
