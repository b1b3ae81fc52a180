#include "runtime/files/cursor.h"

#include <algorithm>
#include <utility>

namespace kx {

void Cursor::Side::putFront(const Row& row) {
  if (next > 0) {
    rows[--next] = row;
    return;
  }
  // Nothing taken from this batch yet: the row goes in ahead of it.
  rows.add() = row;
  for (std::size_t i = rows.size() - 1; i > 0; --i) std::swap(rows[i], rows[i - 1]);
}

void Cursor::readFields(FieldSet fields) {
  if (fields == fields_) return;
  fields_ = fields;
  // Rows read for fewer fields must not serve a read that needs more.
  drop();
}

void Cursor::reset() {
  set_ = false;
  key_ = 0;
  keyFields_ = FieldSet::none();
  point_ = KeyBound::start();
  ahead_.forget();
  behind_.forget();
  haveLast_ = false;
  lastInHand_ = false;
}

void Cursor::moveTo(int key, KeyBound point) {
  set_ = true;
  keyFields_ = FieldSet::of(decl_.keys[key].fields);
  key_ = key;
  point_ = std::move(point);
  ahead_.forget();
  behind_.forget();
  haveLast_ = false;
  lastInHand_ = false;
}

void Cursor::toStart(int key) { moveTo(key, KeyBound::start()); }

void Cursor::toPoint(int key, std::vector<Value> values, std::int64_t position, bool inclusive) {
  moveTo(key, KeyBound{std::move(values), position, inclusive});
}

void Cursor::onRow(int key, const Row& row) {
  moveTo(key, KeyBound{keyValuesOf(decl_, key, row.fields), row.position, true});
  ahead_.rows.add() = row;
  behind_.rows.add() = row;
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
  if (!s.empty() || s.end) return {};
  if (FileStatus status = store_->beginSnapshot(); !status.ok()) return status;
  s.forget();
  FileStatus status = !find_.empty() && decl_.find && decl_.find->key == key_
                          ? store_->scanFound(find_, key_, d, point_, readAhead_, fieldsRead(), s.rows)
                          : store_->scanFields(key_, d, point_, readAhead_, fieldsRead(), s.rows);
  if (!status.ok()) {
    s.forget();
    return status;
  }
  s.end = int(s.rows.size()) < readAhead_;
  return {};
}

FileStatus Cursor::take(Direction d, const Row*& row) {
  row = nullptr;
  if (FileStatus status = fill(d); !status.ok()) return status;
  Side& s = side(d);
  if (s.empty()) return {};
  // The taken row's storage goes back into the batch in exchange for the one taken before.
  std::swap(last_, s.rows[s.next++]);
  haveLast_ = true;
  pointAt(last_, false);
  // What lies on the other side of the row is not in hand: the batch came from this side.
  side(opposite(d)).forget();
  lastWay_ = d;
  lastInHand_ = true;
  row = &last_;
  return {};
}

FileStatus Cursor::nothingThat(Direction d, bool& none) {
  FileStatus status = fill(d);
  none = !status.ok() || side(d).empty();
  return status;
}

void Cursor::stepBack() {
  if (!haveLast_) return;
  const bool already = point_.inclusive && point_.position == last_.position;
  pointAt(last_, true);
  if (already) return;
  if (!lastInHand_) {
    ahead_.forget();
    behind_.forget();
    return;
  }
  // The side it was taken from still holds what lies beyond it.
  side(lastWay_).putFront(last_);
  Side& other = side(opposite(lastWay_));
  other.forget();
  other.rows.add() = last_;
}

void Cursor::drop() {
  ahead_.forget();
  behind_.forget();
  lastInHand_ = false;
}

}  // namespace kx
