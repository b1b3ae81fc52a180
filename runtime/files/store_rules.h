#pragma once
#include <cstdint>
#include <optional>

#include "runtime/files/record_store.h"

// The rules of records that every store keeps alike, whichever way its engine carries them out
// (SQLite in statements of one transaction, the server inside the statement that writes).
namespace kx {

// ---- Numbered keys (KeyDecl::numbered)

// The value a numbered key gives in place of a taken one: the whole part of the highest value on
// file within the range, plus 1, or the range's lowest when none lies in it (`extreme`: that
// value, none when there is none). Counting downward, of the lowest, minus 1, or the range's
// highest. None when the range is used up.
std::optional<std::int64_t> nextNumber(const Numbering& range, const std::optional<Value>& extreme);
// What an add gets when its numbered key has no value left.
FileStatus noNumberLeft();

// ---- Positions

// Positions are 32 bits wide in the program: a store never hands out one that does not fit.
bool positionFits(std::int64_t position);
FileStatus noPositionLeft();

// ---- A write given the record as read (RecordStore::change, remove)

// Whether the record as stored now is still as it was read: its fields, and its memo where the
// read brought one.
bool stillAsRead(const Row& stored, const Row& asRead);
// Why such a write was not done: the record is gone (kRecordNotFound), or someone changed it
// meanwhile (kRecordChanged).
FileStatus notAsRead(bool recordThere);

// ---- Rows of a scan

// Fills `row` in place, for a scan of `fields` (RecordStore::scanFields): its position, each of
// the `count` fields in `fields` from the next result column (`column(value, field, col)`, the
// columns counted from 1), Null in the others, and no memo. What an earlier batch left in it keeps
// only its storage.
template <class Column>
void fillRow(Row& row, std::int64_t position, std::size_t count, FieldSet fields, Column&& column) {
  row.position = position;
  row.fields.resize(count);
  for (std::size_t i = 0, col = 1; i < count; ++i) {
    if (fields.has(int(i)))
      column(row.fields[i], int(i), int(col++));
    else
      row.fields[i].empty(Value::Kind::Null);
  }
  row.memo.reset();
}

}  // namespace kx
