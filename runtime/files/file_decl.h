#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/terminal/text.h"

// What a data file is made of. A store knows a file by its FileDecl: tables, columns, keys, memo.
// A DataFile is built from the typed Declaration, which also binds each field to its member of the
// program's record buffer, so that type and width come from the member itself:
//
//   Declaration{.label = "ROZODI", .fileName = "ROZODI.DAT", .prefix = "KXP",
//               .fields = {field("PORT", KXP.PORT), field("PORTORD", KXP.PORTORD)},
//               .keys = {key("BY_PORT", {"PORTORD", "PORT"})}}
namespace kx {

enum class FieldType { Text, Decimal, Real };

// A Real field that the store fills with the time by its own clock (seconds since 1970 UTC, on a
// server the server's clock), in the transaction that writes the record: at the add, or at every
// change. What the program puts there is not written; a copy (RecordStore::put) keeps it.
enum class Stamp { None, OnAdd, OnChange };

struct FieldDecl {
  std::string name;  // column name, e.g. "DESCR"
  FieldType type;
  int width;  // Text: characters; Decimal and Real: bytes of the buffer member (4, 8)
  Stamp stamp = Stamp::None;
};

// The values of a unique key of one whole-number field that the file gives out: an add that meets
// a taken value is given the highest value on file from `lowest` to `highest` (its whole part),
// plus 1, in the same transaction; `lowest` when there is none in that range. Counting `downward`
// it is the lowest there, minus 1, or `highest` when there is none: each add sorts before the last.
struct Numbering {
  std::int64_t lowest, highest;
  bool downward = false;
};

struct KeyDecl {
  std::string name;         // e.g. "BY_DESCR"
  std::vector<int> fields;  // indexes into FileDecl::fields, in key order
  bool unique = false;      // refuses a second record with the same value (error 40)
  bool noCase = false;      // text compares without regard to ASCII case
  std::optional<Numbering> numbered;
  // Fields the key's index holds besides its own, so that a list that shows them reads the index
  // alone; they take no part in the order.
  std::vector<int> carried;
};

struct MemoDecl {
  std::string name;  // e.g. "INSTRUCT"
  int maxChars;
};

// Find anywhere: the records whose text `fields` or memo hold a text, in the order of `key`. The
// store keeps an index for it that writers from outside keep true as well.
struct FindDecl {
  int key;                  // into FileDecl::keys: one text field
  std::vector<int> fields;  // into FileDecl::fields: text fields
  bool memo = false;
};

struct FileDecl {
  std::string label;     // the file's name in the program, e.g. "REPORTS"
  std::string fileName;  // e.g. "REPORTS.DAT", in the current directory
  std::string prefix;    // e.g. "REP"
  std::vector<FieldDecl> fields;
  std::vector<KeyDecl> keys;
  std::optional<MemoDecl> memo;
  std::optional<FindDecl> find;
  // Written all day by many while others read it (the catalogue): a store keeps its readers from
  // waiting for its writers (SQLite: a WAL journal).
  bool sharedWrites = false;
};

// Some of a record's fields, by their place in FileDecl::fields (a file has at most 64).
class FieldSet {
 public:
  static constexpr int kMost = 64;

  static constexpr FieldSet none() { return FieldSet(0); }
  // Every field of a file that has `count`.
  static constexpr FieldSet first(std::size_t count) {
    return FieldSet(count >= kMost ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1);
  }
  static FieldSet of(const std::vector<int>& fields) {
    FieldSet s = none();
    for (int f : fields) s = s.with(f);
    return s;
  }
  constexpr FieldSet with(int field) const { return FieldSet(bits_ | std::uint64_t{1} << field); }
  constexpr FieldSet with(FieldSet other) const { return FieldSet(bits_ | other.bits_); }
  constexpr bool has(int field) const { return bits_ >> field & 1; }
  constexpr bool covers(FieldSet other) const { return (bits_ & other.bits_) == other.bits_; }
  constexpr std::uint64_t bits() const { return bits_; }
  constexpr bool operator==(const FieldSet&) const = default;

 private:
  constexpr explicit FieldSet(std::uint64_t bits) : bits_(bits) {}
  std::uint64_t bits_;
};

// ---- The typed declaration

// A member of a record buffer, of its field's type: a text of the field's width (Text), a 32-bit
// whole number (Decimal), a double (Real).
using FieldMember = std::variant<TextRef, std::int32_t*, double*>;

// A field bound to its member of the record buffer.
struct BoundField {
  FieldDecl decl;
  FieldMember member;
};

template <int N>
BoundField field(std::string name, Text<N>& member) {
  return {{std::move(name), FieldType::Text, N}, TextRef(member)};
}
inline BoundField field(std::string name, std::int32_t& member) {
  return {{std::move(name), FieldType::Decimal, int(sizeof member)}, &member};
}
inline BoundField field(std::string name, double& member) {
  return {{std::move(name), FieldType::Real, int(sizeof member)}, &member};
}
// A Real field the store stamps with its clock (see Stamp).
inline BoundField stamped(std::string name, double& member, Stamp when) {
  BoundField f = field(std::move(name), member);
  f.decl.stamp = when;
  return f;
}

// A key by the names of its fields, in key order: key("BY_DESCR", {"DESCR"}).noCase().
struct KeySpec {
  std::string name;
  std::vector<std::string> fields;
  bool isUnique = false;
  bool isNoCase = false;
  std::optional<Numbering> numbering;
  std::vector<std::string> carrying;

  KeySpec unique() const {
    KeySpec k = *this;
    k.isUnique = true;
    return k;
  }
  KeySpec noCase() const {
    KeySpec k = *this;
    k.isNoCase = true;
    return k;
  }
  // The index holds these fields too (KeyDecl::carried).
  KeySpec carries(std::vector<std::string> fields) const {
    KeySpec k = *this;
    k.carrying = std::move(fields);
    return k;
  }
  // Unique, and a taken value is replaced by the next free one (see Numbering).
  KeySpec numbered(std::int64_t lowest, std::int64_t highest) const {
    KeySpec k = unique();
    k.numbering = Numbering{lowest, highest};
    return k;
  }
  // The same, counting down from `highest` (see Numbering).
  KeySpec numberedDown(std::int64_t lowest, std::int64_t highest) const {
    KeySpec k = numbered(lowest, highest);
    k.numbering->downward = true;
    return k;
  }
};
inline KeySpec key(std::string name, std::vector<std::string> fields) { return {std::move(name), std::move(fields)}; }

// The memo bound to its buffer: code page 437, '\n' between lines.
struct BoundMemo {
  MemoDecl decl;
  std::string* data;
};
inline BoundMemo memo(std::string name, std::string& member, int maxChars) {
  return {{std::move(name), maxChars}, &member};
}

// Find anywhere in these text fields, and in the memo when `memo`, in the order of the key named.
struct FindSpec {
  std::string key;
  std::vector<std::string> fields;
  bool memo = false;
};

struct Declaration {
  std::string label, fileName, prefix;
  std::vector<BoundField> fields;
  std::vector<KeySpec> keys;
  std::optional<BoundMemo> memo;
  std::optional<FindSpec> find;
  bool sharedWrites = false;  // FileDecl::sharedWrites
};

// What a store knows of a declaration. Throws std::invalid_argument when a key names a field that
// is not declared, or no field at all, or is numbered without being one whole-number field; or
// when a find names a key that is not one text field, a field that is not text, or a memo the
// file does not have.
FileDecl fileDecl(const Declaration& d);

}  // namespace kx
