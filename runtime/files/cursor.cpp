#include "runtime/files/cursor.h"

namespace kx {

void Cursor::reset() {
  set_ = false;
  key_ = 0;
  point_ = KeyBound::start();
  ahead_.forget();
  behind_.forget();
  last_.reset();
  lastInHand_ = false;
}

void Cursor::moveTo(int key, KeyBound point) {
  set_ = true;
  key_ = key;
  point_ = std::move(point);
  ahead_.forget();
  behind_.forget();
  last_.reset();
  lastInHand_ = false;
}

void Cursor::toStart(int key) { moveTo(key, KeyBound::start()); }

void Cursor::toPoint(int key, std::vector<Value> values, std::int64_t position) {
  moveTo(key, KeyBound{std::move(values), position, true});
}

void Cursor::onRow(int key, const Row& row) {
  moveTo(key, KeyBound{keyValuesOf(decl_, key, row.fields), row.position, true});
  ahead_.rows.push_back(row);
  behind_.rows.push_back(row);
}

// A list takes every row through here: the key values are assigned in place, so that the steady
// walk of a list allocates nothing for its point.
void Cursor::pointAt(const Row& row, bool inclusive) {
  const std::vector<int>& fields = decl_.keys[key_].fields;
  point_.values.resize(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) point_.values[i] = row.fields[fields[i]];
  point_.position = row.position;
  point_.inclusive = inclusive;
}

FileStatus Cursor::fill(Direction d) {
  Side& s = side(d);
  if (!s.rows.empty() || s.end) return {};
  if (FileStatus status = store_->beginSnapshot(); !status.ok()) return status;
  std::vector<Row> rows;
  FileStatus status = store_->scan(key_, d, point_, readAhead_, rows);
  if (!status.ok()) return status;
  s.end = int(rows.size()) < readAhead_;
  for (Row& r : rows) s.rows.push_back(std::move(r));
  return {};
}

FileStatus Cursor::take(Direction d, const Row*& row) {
  row = nullptr;
  if (FileStatus status = fill(d); !status.ok()) return status;
  Side& s = side(d);
  if (s.rows.empty()) return {};
  last_ = std::move(s.rows.front());
  s.rows.pop_front();
  pointAt(*last_, false);
  // What lies on the other side of the row is not in hand: the batch came from this side.
  side(opposite(d)).forget();
  lastWay_ = d;
  lastInHand_ = true;
  row = &*last_;
  return {};
}

FileStatus Cursor::nothingThat(Direction d, bool& none) {
  FileStatus status = fill(d);
  none = !status.ok() || side(d).rows.empty();
  return status;
}

void Cursor::stepBack() {
  if (!last_) return;
  const bool already = point_.inclusive && point_.position == last_->position;
  pointAt(*last_, true);
  if (already) return;
  if (!lastInHand_) {
    ahead_.forget();
    behind_.forget();
    return;
  }
  // The side it was taken from still holds what lies beyond it.
  side(lastWay_).rows.push_front(*last_);
  Side& other = side(opposite(lastWay_));
  other.forget();
  other.rows.push_back(*last_);
}

void Cursor::drop() {
  ahead_.forget();
  behind_.forget();
  lastInHand_ = false;
}

}  // namespace kx
