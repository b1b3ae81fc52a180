#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "runtime/files/record_store.h"

namespace kx {

// The stored key fields of the records delivered lately, by position. A list anchors on the first
// or last row of its page; with that record's stored key at hand, the batch from the anchor is the
// only statement the move needs. A ring of slots whose values are assigned in place, so that the
// steady walk of a list allocates nothing here.
class RecentRows {
 public:
  static constexpr std::size_t kMost = 64;  // a few pages

  explicit RecentRows(const FileDecl& decl) {
    for (const KeyDecl& k : decl.keys) inKey_ = inKey_.with(FieldSet::of(k.fields));
  }
  // Keeps the key fields of `fields` that the read gave (`read`); the others are not kept.
  void remember(std::int64_t pos, const std::vector<Value>& fields, FieldSet read) {
    Slot* slot = find(pos);
    if (!slot) {
      slot = &slots_[next_];
      next_ = (next_ + 1) % kMost;
      place(std::size_t(slot - slots_.data()), pos);
    }
    slot->known = FieldSet::none();
    slot->fields.resize(fields.size());
    const std::uint64_t kept = inKey_.bits() & read.bits();
    for (std::size_t i = 0; i < std::min<std::size_t>(fields.size(), FieldSet::kMost); ++i)
      if (kept >> i & 1) {
        slot->fields[i] = fields[i];
        slot->known = slot->known.with(int(i));
      }
  }
  // The fields kept of the record at `pos`, when they hold all of `needed`.
  const std::vector<Value>* fieldsOf(std::int64_t pos, FieldSet needed) {
    Slot* slot = find(pos);
    return slot && slot->known.covers(needed) ? &slot->fields : nullptr;
  }
  void forget(std::int64_t pos) {
    if (Slot* slot = find(pos)) place(std::size_t(slot - slots_.data()), 0);
  }
  void clear() {
    at_.fill(0);
    held_.fill(0);
  }

 private:
  struct Slot {
    std::vector<Value> fields;
    FieldSet known = FieldSet::none();
  };
  // Every row a list reads is looked for here, most often in vain: the positions lie side by side.
  Slot* find(std::int64_t pos) {
    if (pos == 0 || held_[bucket(pos)] == 0) return nullptr;
    for (std::size_t i = 0; i < kMost; ++i)
      if (at_[i] == pos) return &slots_[i];
    return nullptr;
  }

  // The slots by the low bits of their positions, so that a position no slot holds, nearly every
  // one a list reads, is told without looking through the slots.
  static constexpr std::size_t kBuckets = 1024;
  static std::size_t bucket(std::int64_t pos) { return std::size_t(pos) % kBuckets; }
  void place(std::size_t slot, std::int64_t pos) {
    if (at_[slot] != 0) --held_[bucket(at_[slot])];
    at_[slot] = pos;
    if (pos != 0) ++held_[bucket(pos)];
  }

  FieldSet inKey_ = FieldSet::none();
  std::array<Slot, kMost> slots_;
  std::array<std::int64_t, kMost> at_{};       // the position of each slot's record, 0: empty
  std::array<std::uint8_t, kBuckets> held_{};  // how many slots hold a position of each bucket
  std::size_t next_ = 0;
};

}  // namespace kx
