#pragma once
#include <optional>
#include <vector>

#include "runtime/files/record_store.h"

namespace kx {

// The file cursor of a data file: a point in the order of one key, and the rows in hand on either
// side of it. A read that finds no row in hand asks the store for a batch in one scan, as many rows
// as the read-ahead says, and the reads after it are served from the batch. The rows in hand belong
// to the read snapshot they were read in: drop() forgets them when it ends.
class Cursor {
 public:
  Cursor(const FileDecl& decl, RecordStore& store)
      : decl_(decl), store_(&store), fields_(FieldSet::first(decl.fields.size())) {}

  // Reads from `store` from now on; unset, as reset() leaves it.
  void useStore(RecordStore& store) {
    store_ = &store;
    reset();
  }

  // How many rows a scan asks for; at least 1.
  void readAhead(int rows) { readAhead_ = rows < 1 ? 1 : rows; }
  // Which fields the rows taken from now on need besides the key's; the rows in hand are
  // forgotten when that changes.
  void readFields(FieldSet fields);
  // The fields that the row taken next holds for certain: those asked for and the key's.
  FieldSet fieldsRead() const { return fields_.with(keyFields_); }

  // From here on the scans of the file's find key take only the records that hold `utf8` (""
  // every record): RecordStore::scanFound. The point stays; the rows in hand are forgotten.
  void find(std::string utf8) {
    if (utf8 == find_) return;
    find_ = std::move(utf8);
    drop();
  }

  bool isSet() const { return set_; }
  int key() const { return key_; }
  // Unset: no key, no point, nothing in hand.
  void reset();

  // At the start of `key`: forward reads from its first row, backward from its last.
  void toStart(int key);
  // At the point (values, position): inclusive, the point's own row, if any, is on both sides;
  // else on neither, as after a take of that row.
  void toPoint(int key, std::vector<Value> values, std::int64_t position, bool inclusive = true);
  // At a row just read by position (every field): the same point, with that row in hand on both
  // sides.
  void onRow(int key, const Row& row);

  // The next row in `direction`, which the cursor moves past (the point is then that row,
  // exclusive). `row` points at it until the cursor changes again; null when none lies that way,
  // and the cursor stays as it was.
  FileStatus take(Direction direction, const Row*& row);
  // Whether no row lies in `direction`.
  FileStatus nothingThat(Direction direction, bool& none);
  // Back onto the row taken last, inclusive: the next take in either direction returns it again.
  void stepBack();
  // The rows in hand are forgotten; the point stays, and the next take asks the store again.
  void drop();

  // From here on the rows of `key` are those whose first key fields hold `prefix` (compared as
  // the key compares): the start of the key is the start (or, backward, the end) of that range,
  // a point set on the key takes the prefix for its first fields, and a row beyond the range is no
  // row, as at the end of the key. Each key keeps its own; an empty prefix lifts it.
  void limitTo(int key, std::vector<Value> prefix);

 private:
  // The rows in hand on one side, nearest first: rows[next] onwards. Taken rows stay in the batch
  // as storage for the next one.
  struct Side {
    RowBatch rows;
    std::size_t next = 0;
    bool end = false;  // nothing lies beyond the last of them
    bool empty() const { return next == rows.size(); }
    void forget() {
      rows.clear();
      next = 0;
      end = false;
    }
    void putFront(const Row& row);
  };
  Side& side(Direction d) { return d == Direction::Forward ? ahead_ : behind_; }
  FileStatus fill(Direction d);
  void pointAt(const Row& row, bool inclusive);  // the point on `row`, or just past it
  void moveTo(int key, KeyBound point);
  struct Range {
    int key = 0;
    std::vector<Value> prefix;
    KeyBound first, last;  // where a scan from the start of the range begins, either way
  };
  const Range* range() const;  // of the cursor's key, if it has one
  bool limited() const { return range() != nullptr; }
  bool inRange(const Row& row) const;

  const FileDecl& decl_;
  RecordStore* store_;
  int readAhead_ = 1;
  FieldSet fields_;
  FieldSet keyFields_ = FieldSet::none();
  bool set_ = false;
  int key_ = 0;
  KeyBound point_;
  Side ahead_, behind_;
  Row last_;  // the row taken last, for stepBack
  bool haveLast_ = false;
  Direction lastWay_ = Direction::Forward;
  bool lastInHand_ = false;  // false once the snapshot it was read in has ended
  std::vector<Range> ranges_;
  std::string find_;
};

}  // namespace kx
