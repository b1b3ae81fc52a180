/*
 * Reads REPORTS one row at a time through prepared statements and keeps the current page in page_.
 * A move finds its starting row, then forward or backward repeats a keyed query, each from the
 * (DESCR, POSITION) of the row just found, adding at one end of the page and dropping from the
 * other. Bound resets a statement after each use, so nothing but page_ carries the place in the
 * list from one operation to the next.
 */
#include "bench/raw_list.h"

#include <stdexcept>

namespace kx::bench {

namespace {

// step reads these columns by index, so their order must match it. The LEFT JOIN keeps a report
// that has no memo.
const std::string kSelect =
    "SELECT r.POSITION, r.DESCR, r.RPT_PATH, r.RPT_DEF, r.DAT_PATH, r.DATA_DEF, r.RPTIN, m.MEMO "
    "FROM REPORTS r LEFT JOIN INSTRUCT m ON m.POSITION = r.POSITION";
// POSITION settles the order of equal descriptions; without it a step could skip or repeat one of
// them. kDesc turns both columns round, to be the exact reverse.
const std::string kAsc = " ORDER BY r.DESCR, r.POSITION LIMIT 1";
const std::string kDesc = " ORDER BY r.DESCR DESC, r.POSITION DESC LIMIT 1";

// A NULL column becomes an empty string. The byte count is asked for after the text, so it is the
// length of the text form.
std::string text(sqlite3_stmt* s, int col) {
  const unsigned char* t = sqlite3_column_text(s, col);
  return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s, col)) : std::string();
}

// Binds and always resets, so a statement never holds a read open between operations.
class Bound {
 public:
  explicit Bound(sqlite3_stmt* s) : s_(s) {}
  ~Bound() { sqlite3_reset(s_); }
  Bound& text(int i, const std::string& t) {
    // SQLITE_STATIC makes no copy: the string must outlive the stepping. A reset keeps bindings,
    // so every use binds its parameters again first.
    sqlite3_bind_text(s_, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
    return *this;
  }
  Bound& integer(int i, std::int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }

 private:
  sqlite3_stmt* s_;
};

}  // namespace

RawList::RawList(const std::string& file, long cacheKiB) {
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open " + file);
  // A negative cache_size is in KiB; a positive one would count pages.
  std::string cache = "PRAGMA cache_size = -" + std::to_string(cacheKiB);
  sqlite3_exec(db_, cache.c_str(), nullptr, nullptr, nullptr);
  byPos_ = prepare(kSelect + " WHERE r.POSITION = ?");
  first_ = prepare(kSelect + kAsc);
  last_ = prepare(kSelect + kDesc);
  nextSame_ = prepare(kSelect + " WHERE r.DESCR = ? AND r.POSITION > ?" + kAsc);
  nextGreater_ = prepare(kSelect + " WHERE r.DESCR > ?" + kAsc);
  prevSame_ = prepare(kSelect + " WHERE r.DESCR = ? AND r.POSITION < ?" + kDesc);
  prevSmaller_ = prepare(kSelect + " WHERE r.DESCR < ?" + kDesc);
}

RawList::~RawList() {
  // Finalized before the close, as sqlite3_close_v2 keeps a connection alive while statements
  // remain.
  for (sqlite3_stmt* s : {byPos_, first_, last_, nextSame_, nextGreater_, prevSame_, prevSmaller_})
    sqlite3_finalize(s);
  sqlite3_close_v2(db_);
}

sqlite3_stmt* RawList::prepare(const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db_));
  return s;
}

// On false `out` is left as it was. The fields are copied because SQLite's text pointers do not
// survive the next step or reset.
bool RawList::step(sqlite3_stmt* s, RawRow& out) {
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
  out.position = sqlite3_column_int64(s, 0);
  out.descr = text(s, 1);
  out.rptPath = text(s, 2);
  out.rptDef = text(s, 3);
  out.datPath = text(s, 4);
  out.dataDef = text(s, 5);
  out.rptin = sqlite3_column_int(s, 6);
  out.memo = text(s, 7);
  return true;
}

bool RawList::byPosition(std::int64_t pos, RawRow& out) {
  Bound b(byPos_);
  b.integer(1, pos);
  return step(byPos_, out);
}

// Among (A,3), (B,1), (B,4), (C,2), the row after (B,1) is (B,4), from the first query; after
// (B,4) that query finds nothing and the second gives (C,2).
bool RawList::after(const RawRow& from, RawRow& out) {
  {
    Bound b(nextSame_);
    b.text(1, from.descr).integer(2, from.position);
    if (step(nextSame_, out)) return true;
  }
  Bound b(nextGreater_);
  b.text(1, from.descr);
  return step(nextGreater_, out);
}

bool RawList::before(const RawRow& from, RawRow& out) {
  {
    Bound b(prevSame_);
    b.text(1, from.descr).integer(2, from.position);
    if (step(prevSame_, out)) return true;
  }
  Bound b(prevSmaller_);
  b.text(1, from.descr);
  return step(prevSmaller_, out);
}

void RawList::forward(RawRow from, int count) {
  RawRow row;
  for (int i = 0; i < count && after(from, row); ++i) {
    page_.push_back(row);
    // One row goes out for each that comes in over the limit, so a full page stays full when the
    // rows run out early.
    if (static_cast<int>(page_.size()) > kPageRows) page_.pop_front();
    from = row;
  }
}

void RawList::backward(RawRow from, int count) {
  RawRow row;
  for (int i = 0; i < count && before(from, row); ++i) {
    page_.push_front(row);
    if (static_cast<int>(page_.size()) > kPageRows) page_.pop_back();
    from = row;
  }
}

void RawList::firstPage() {
  page_.clear();
  RawRow row;
  {
    Bound b(first_);
    // The page is already cleared, so an empty table leaves it empty.
    if (!step(first_, row)) return;
  }
  page_.push_back(row);
  forward(row, kPageRows - 1);
}

void RawList::lastPage() {
  page_.clear();
  RawRow row;
  {
    Bound b(last_);
    if (!step(last_, row)) return;
  }
  page_.push_front(row);
  backward(row, kPageRows - 1);
}

void RawList::down() {
  RawRow anchor;
  // If the anchor row is no longer in the table, the page stays as it is. If its description has
  // changed, the move goes on from its new place.
  if (page_.empty() || !byPosition(page_.back().position, anchor)) return;
  forward(anchor, 1);
}

void RawList::up() {
  RawRow anchor;
  if (page_.empty() || !byPosition(page_.front().position, anchor)) return;
  backward(anchor, 1);
}

void RawList::pageDown() {
  RawRow anchor;
  if (page_.empty() || !byPosition(page_.back().position, anchor)) return;
  // With only 4 rows after the anchor, a full page loses its first 4 and keeps the other 9.
  forward(anchor, kPageRows);
}

void RawList::pageUp() {
  RawRow anchor;
  if (page_.empty() || !byPosition(page_.front().position, anchor)) return;
  backward(anchor, kPageRows);
}

void RawList::search(const std::string& text) {
  RawRow found;
  bool got = false;
  {
    // The locator's text as a key value at position minus infinity: an equal description first.
    Bound b(nextSame_);
    b.text(1, text).integer(2, INT64_MIN);
    got = step(nextSame_, found);
  }
  if (!got) {
    Bound b(nextGreater_);
    b.text(1, text);
    got = step(nextGreater_, found);
  }
  // The text sorts after every description.
  if (!got) {
    lastPage();
    return;
  }
  // If 4 rows follow the one found, the page has 5, and lastPage then shows it as the ninth of 13.
  page_.clear();
  page_.push_back(found);
  forward(found, kPageRows - 1);
  // Too few records from there on: the list shows its last page instead.
  if (static_cast<int>(page_.size()) < kPageRows) lastPage();
}

}  // namespace kx::bench
