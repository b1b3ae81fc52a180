#include "runtime/files/cursor.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kx {

namespace {

// Equal as a key compares them: text without regard to the ASCII letters' case in a noCase key.
bool sameKeyValue(const Value& a, const Value& b, bool noCase) {
  if (!noCase || a.kind != Value::Kind::Text || b.kind != Value::Kind::Text) return a == b;
  if (a.bytes.size() != b.bytes.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.bytes.size(); ++i)
    if (fold(a.bytes[i]) != fold(b.bytes[i])) return false;
  return true;
}

// Below every value a field of this type holds, as a record buffer cleared to its lowest.
Value lowestOf(FieldType t) {
  switch (t) {
    case FieldType::Text: return Value::ofText("");
    case FieldType::Decimal: return Value::ofInteger(std::numeric_limits<std::int32_t>::min());
    case FieldType::Real: return Value::ofReal(-std::numeric_limits<double>::infinity());
  }
  return Value::ofText("");
}

}  // namespace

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
  // Inside a range every point lies in it, whatever the buffer held there.
  if (const Range* r = range(); r && point_.values.size() >= r->prefix.size())
    std::copy(r->prefix.begin(), r->prefix.end(), point_.values.begin());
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

void Cursor::limitTo(int key, std::vector<Value> prefix) {
  std::erase_if(ranges_, [&](const Range& r) { return r.key == key; });
  drop();
  if (prefix.empty()) return;
  const KeyDecl& k = decl_.keys[key];
  Range r{key, {}, KeyBound{prefix, KeyBound::kBeforeAll, true}, KeyBound{prefix, KeyBound::kBeforeAll, true}};
  for (std::size_t j = prefix.size(); j < k.fields.size(); ++j) {
    r.first.values.push_back(lowestOf(decl_.fields[k.fields[j]].type));
    r.last.values.push_back(Value::aboveAll());
  }
  r.prefix = std::move(prefix);
  ranges_.push_back(std::move(r));
}

const Cursor::Range* Cursor::range() const {
  for (const Range& r : ranges_)
    if (r.key == key_) return &r;
  return nullptr;
}

bool Cursor::inRange(const Row& row) const {
  const Range* r = range();
  if (!r) return true;
  const KeyDecl& k = decl_.keys[key_];
  for (std::size_t j = 0; j < r->prefix.size(); ++j)
    if (!sameKeyValue(row.fields[k.fields[j]], r->prefix[j], k.noCase)) return false;
  return true;
}

FileStatus Cursor::fill(Direction d) {
  Side& s = side(d);
  if (!s.empty() || s.end) return {};
  if (FileStatus status = store_->beginSnapshot(); !status.ok()) return status;
  s.forget();
  const Range* r = range();
  const KeyBound& from = r && point_.atStart() ? (d == Direction::Forward ? r->first : r->last) : point_;
  FileStatus status = !find_.empty() && decl_.find && decl_.find->key == key_
                          ? store_->scanFound(find_, key_, d, from, readAhead_, fieldsRead(), s.rows)
                          : store_->scanFields(key_, d, from, readAhead_, fieldsRead(), s.rows);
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
  if (s.empty() || !inRange(s.rows[s.next])) return {};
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
  none = !status.ok() || side(d).empty() || !inRange(side(d).rows[side(d).next]);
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
