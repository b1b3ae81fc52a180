/*
 * Works only on values the caller has already read and keeps no state; each test has a matching
 * failure to return when it does not hold.
 */
#include "runtime/files/store_rules.h"

#include <cmath>
#include <limits>

namespace kx {

std::optional<std::int64_t> nextNumber(const Numbering& range, const std::optional<Value>& extreme) {
  if (range.downward) {
    std::int64_t next = range.highest;
    if (extreme && extreme->kind == Value::Kind::Integer) next = extreme->integer - 1;
    // Rounding up before the subtraction gives the nearest whole number below: -3.5 becomes -3,
    // then -4, where rounding down would skip to -5.
    if (extreme && extreme->kind == Value::Kind::Real) next = std::int64_t(std::ceil(extreme->real)) - 1;
    if (next < range.lowest) return std::nullopt;
    return next;
  }
  std::int64_t next = range.lowest;
  if (extreme && extreme->kind == Value::Kind::Integer) next = extreme->integer + 1;
  if (extreme && extreme->kind == Value::Kind::Real) next = std::int64_t(std::floor(extreme->real)) + 1;
  if (next > range.highest) return std::nullopt;
  return next;
}

FileStatus noNumberLeft() { return FileStatus::failure(kDuplicateKey, "No free key value left"); }

bool positionFits(std::int64_t position) {
  return position > 0 && position <= std::numeric_limits<std::int32_t>::max();
}

FileStatus noPositionLeft() { return FileStatus::failure(kFileError, "No record positions left"); }

bool stillAsRead(const Row& stored, const Row& asRead) {
  // A memo the read left out is not compared, so a change to the memo alone goes unnoticed then.
  return stored.fields == asRead.fields && (!asRead.memo || stored.memo == asRead.memo);
}

FileStatus notAsRead(bool recordThere) {
  return recordThere ? FileStatus::failure(kRecordChanged, "Record changed meanwhile") : FileStatus::notFound();
}

}  // namespace kx
