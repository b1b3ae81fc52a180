#pragma once
#include <deque>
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
  Cursor(const FileDecl& decl, RecordStore& store) : decl_(decl), store_(&store) {}

  // Reads from `store` from now on; unset, as reset() leaves it.
  void useStore(RecordStore& store) {
    store_ = &store;
    reset();
  }

  // How many rows a scan asks for; at least 1.
  void readAhead(int rows) { readAhead_ = rows < 1 ? 1 : rows; }

  bool isSet() const { return set_; }
  int key() const { return key_; }
  // Unset: no key, no point, nothing in hand.
  void reset();

  // At the start of `key`: forward reads from its first row, backward from its last.
  void toStart(int key);
  // At the point (values, position), inclusive: the point's own row, if any, is on both sides.
  void toPoint(int key, std::vector<Value> values, std::int64_t position);
  // At a row just read by position: the same point, with that row in hand on both sides.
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

 private:
  struct Side {
    std::deque<Row> rows;  // nearest first
    bool end = false;      // nothing lies beyond the last of them
    void forget() {
      rows.clear();
      end = false;
    }
  };
  Side& side(Direction d) { return d == Direction::Forward ? ahead_ : behind_; }
  FileStatus fill(Direction d);
  void pointAt(const Row& row, bool inclusive);  // the point on `row`, or just past it
  void moveTo(int key, KeyBound point);

  const FileDecl& decl_;
  RecordStore* store_;
  int readAhead_ = 1;
  bool set_ = false;
  int key_ = 0;
  KeyBound point_;
  Side ahead_, behind_;
  std::optional<Row> last_;     // the row taken last, for stepBack
  Direction lastWay_ = Direction::Forward;
  bool lastInHand_ = false;     // false once the snapshot it was read in has ended
};

}  // namespace kx
