#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <deque>
#include <string>

// The floor under the list engine: the SQLite statements that each of its operations on REPORTS
// stands on, written by hand on a connection of their own, prepared once and kept. A row is read
// whole into plain strings (its fields and its memo), as the record buffer is filled, but with no
// conversion to code page 437, no cursor and no screen.
namespace kx::bench {

struct RawRow {
  std::int64_t position = 0;
  std::string descr, rptPath, rptDef, datPath, dataDef, memo;
  int rptin = 0;
};

class RawList {
 public:
  static constexpr int kPageRows = 13;

  // Opens the file read-write as the file service does, with `cacheKiB` of page cache (what the
  // list's key hint gives the file service's connection, so that both have the same memory).
  RawList(const std::string& file, long cacheKiB);
  ~RawList();
  RawList(const RawList&) = delete;
  RawList& operator=(const RawList&) = delete;

  // The operations, on a page of at most kPageRows rows in description order, then position.
  void firstPage();    // the first record, then the next 12
  void lastPage();     // the last record, then the 12 before it
  void down();         // the last row read again by its position (the anchor), then the one after it
  void up();           // the first row read again, then the one before it
  void pageDown();     // the anchor, then up to 13 after it
  void pageUp();       // the anchor, then up to 13 before it
  void search(const std::string& text);  // the first record >= text (else the last), then 12 after

  const std::deque<RawRow>& page() const { return page_; }
  sqlite3* db() { return db_; }

 private:
  struct Stmt;
  bool byPosition(std::int64_t pos, RawRow& out);
  // The two-step read of the design: the same description on the far side of the position, then
  // the next description over.
  bool after(const RawRow& from, RawRow& out);
  bool before(const RawRow& from, RawRow& out);
  bool step(sqlite3_stmt* s, RawRow& out);
  void forward(RawRow from, int count);  // appends up to `count` rows after `from`
  void backward(RawRow from, int count);
  sqlite3_stmt* prepare(const std::string& sql);

  sqlite3* db_ = nullptr;
  sqlite3_stmt *byPos_ = nullptr, *first_ = nullptr, *last_ = nullptr, *nextSame_ = nullptr,
               *nextGreater_ = nullptr, *prevSame_ = nullptr, *prevSmaller_ = nullptr;
  std::deque<RawRow> page_;
};

}  // namespace kx::bench
