#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>

// A list's entries: each list keeps its own type of entry (the fields of a record that its rows
// show and its key needs), and the list engine holds one page of them without knowing the type.
namespace kx {

// One row of the list area, handed to ROW_FROM_ENTRY: show() writes at a window column of that row,
// in the colour already there.
class ListRow {
 public:
  explicit ListRow(int windowRow) : row_(windowRow) {}
  void show(int col, std::string_view cp437) const;
  // The same in a colour of its own (a row that stands out: a failed send).
  void show(int col, std::string_view cp437, std::uint8_t attr) const;
  int row() const { return row_; }

 private:
  int row_;
};

// One page of entries (PAGE_BUFFER), first to last, each beside its record position, and the
// three copy operations on them. Entries count from 1. Made by EntryOps::newPage.
class EntryPage {
 public:
  virtual ~EntryPage() = default;
  virtual std::unique_ptr<EntryPage> copy() const = 0;

  virtual int count() const = 0;
  virtual std::int32_t position(int entry) const = 0;  // ENTRY_POSITION
  // ENTRY_FROM_RECORD: a new entry of the record buffer's fields, at the end or the front.
  virtual void addLast(std::int32_t position) = 0;
  virtual void addFirst(std::int32_t position) = 0;
  virtual void dropLast() = 0;
  virtual void dropFirst() = 0;
  virtual void clear() = 0;
  // KEY_FROM_ENTRY: the entry's key fields back into the record buffer.
  virtual void keyFrom(int entry) const = 0;
  // ROW_FROM_ENTRY: the entry written on a row.
  virtual void show(int entry, const ListRow& row) const = 0;
};

// A page of entries of type E.
template <class E>
class TypedEntryPage final : public EntryPage {
 public:
  struct Ops {
    E (*fromRecord)();
    void (*keyFrom)(const E&);
    void (*rowFrom)(const E&, const ListRow&);
  };
  explicit TypedEntryPage(Ops ops) : ops_(ops) {}

  std::unique_ptr<EntryPage> copy() const override { return std::make_unique<TypedEntryPage>(*this); }
  int count() const override { return static_cast<int>(entries_.size()); }
  std::int32_t position(int entry) const override { return at(entry).position; }
  void addLast(std::int32_t position) override { entries_.push_back({position, ops_.fromRecord()}); }
  void addFirst(std::int32_t position) override { entries_.push_front({position, ops_.fromRecord()}); }
  void dropLast() override { entries_.pop_back(); }
  void dropFirst() override { entries_.pop_front(); }
  void clear() override { entries_.clear(); }
  void keyFrom(int entry) const override { ops_.keyFrom(at(entry).fields); }
  void show(int entry, const ListRow& row) const override { ops_.rowFrom(at(entry).fields, row); }

 private:
  struct Entry {
    std::int32_t position;
    E fields;
  };
  const Entry& at(int entry) const { return entries_[static_cast<std::size_t>(entry - 1)]; }

  Ops ops_;
  std::deque<Entry> entries_;
};

// A list's entry type and the three copy operations on it, for its ListDesc; build it with
// entryOps() from functions that all take the list's own entry type.
struct EntryOps {
  std::function<std::unique_ptr<EntryPage>()> newPage;  // an empty page
};

// fromRecord copies the record buffer's fields into a new entry (the engine adds the position),
// keyFrom copies an entry's key fields back into the record buffer, rowFrom writes one row.
template <class E>
EntryOps entryOps(E (*fromRecord)(), void (*keyFrom)(const E&), void (*rowFrom)(const E&, const ListRow&)) {
  const typename TypedEntryPage<E>::Ops ops{fromRecord, keyFrom, rowFrom};
  return {[ops] { return std::unique_ptr<EntryPage>(std::make_unique<TypedEntryPage<E>>(ops)); }};
}

}  // namespace kx
