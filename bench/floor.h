#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The floor under a list operation: the least work a store can do that gives the same screen. A
// screen of the send-reports list shows 13 rows of (description, instruction number), and each
// row stands for a record position; the floor asks the store for those rows only, in one prepared
// range query (one read transaction, the page cache as the file service has it), and keeps them
// as the list keeps its page. No record buffer, no code page, no cursor, no window.
namespace kx::bench {

struct FloorRow {
  std::int64_t position = 0;
  std::string descr;
  std::int64_t rptin = 0;
};

// The queries a store gives the floor, each one statement on the description key (description,
// then position), rows nearest first. A second store is one more of these.
class FloorQueries {
 public:
  virtual ~FloorQueries() = default;
  // The first `limit` rows of the key (forward) or its last (backward).
  virtual void fromEnd(bool forward, int limit, std::vector<FloorRow>& out) = 0;
  // Up to `limit` rows after `row` (forward) or before it, the row itself not among them.
  virtual void beyond(const FloorRow& row, bool forward, int limit, std::vector<FloorRow>& out) = 0;
  // The first `limit` rows whose description is equal to or greater than `text`.
  virtual void atOrAfter(const std::string& text, int limit, std::vector<FloorRow>& out) = 0;
  // Find anywhere: the first `limit` rows whose description or instructions hold `text`, by the
  // store's own find index in one query. False, and nothing run, where the index has no query of
  // its own for the text.
  virtual bool found(const std::string& text, int limit, std::vector<FloorRow>& out) = 0;
  // The same rows by a scan of the key in order that looks at each record until it has them.
  virtual void scanned(const std::string& text, int limit, std::vector<FloorRow>& out) = 0;
};

// `text` anywhere, as a LIKE pattern (backslash its escape).
std::string likePattern(const std::string& text);

// The floor on SQLite: the catalogue's REPORTS.DAT on a connection of its own, opened as the file
// service opens it, with SQLite's default page cache, each query a single statement (its own
// read transaction).
std::unique_ptr<FloorQueries> sqliteFloor(const std::string& file);

// The floor on PostgreSQL: the catalogue's kxshell.reports in the database `conninfo` leads to, on
// a connection of its own that speaks as PgStore does (pipeline mode, one round trip a query).
std::unique_ptr<FloorQueries> pgFloor(const std::string& conninfo);
// The same through a pooler in transaction mode: nothing kept from one query to the next, so each
// query goes whole and is planned anew.
std::unique_ptr<FloorQueries> pgPooledFloor(const std::string& conninfo);
// The least a start on the server does: a connection made, one round trip on it, the connection
// closed. Throws std::runtime_error when it fails.
void pgStartFloor(const std::string& conninfo);

// A page walked as the list walks it, each move one query (a search whose text has fewer than a
// page of rows at or after it shows the last page: a second query).
class FloorList {
 public:
  static constexpr int kPageRows = 13;

  explicit FloorList(std::unique_ptr<FloorQueries> queries) : q_(std::move(queries)) {}

  void firstPage();
  void lastPage();
  void down();      // one row after the page's last, the page scrolled up by one
  void up();        // one row before its first
  void pageDown();  // up to a page after its last; the page stays full
  void pageUp();
  void search(const std::string& text);

  const std::vector<FloorRow>& page() const { return page_; }

 private:
  void keepLast();   // the page trimmed to its last kPageRows rows
  void keepFirst();  // to its first

  std::unique_ptr<FloorQueries> q_;
  std::vector<FloorRow> page_, rows_;
};

}  // namespace kx::bench
