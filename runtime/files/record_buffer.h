#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "runtime/files/file_decl.h"
#include "runtime/files/record_store.h"

namespace kx {

// The record buffer of a data file as the program sees it, at the members its declaration bound:
// fixed-width code page 437 text padded with blanks, 32-bit whole numbers, doubles, and the memo
// beside them. A store holds UTF-8 text without trailing blanks; the conversion both ways is here.
class RecordBuffer {
 public:
  RecordBuffer(const FileDecl& decl, std::vector<FieldMember> fields, std::string* memo);

  // The row's fields into the buffer: text outside the code page as '?', text longer than its
  // field cut, a value that is no number as 0. The memo too when the row carries it; else the
  // memo buffer is left empty.
  void fill(const Row& row);
  // One stored value into its field, converted as fill() does.
  void put(int field, const Value& stored);
  // The buffer's fields as a store would write them.
  std::vector<Value> values() const;
  // A stored value as the buffer would give it back after holding it: values() of a field that
  // put() filled with it.
  Value asHeld(int field, const Value& stored) const;
  // The key fields of the buffer as a key bound: text cleared to its highest is aboveAll().
  std::vector<Value> keyValues(const KeyDecl& key) const;
  // Whether the buffer's key fields hold these stored key values as the buffer would show them
  // (without regard to case for a key that has none).
  bool showsKey(const std::vector<Value>& stored, const KeyDecl& key) const;

  enum class Fill { Empty, Lowest, Highest };
  // Blanks and zeros, or every field at its lowest or highest value; the memo empty either way.
  void clear(Fill how);

  bool hasMemo() const { return memo_ != nullptr; }
  const std::string& memo() const { return *memo_; }
  // A stored memo into the memo buffer, converted as fill() does; and what it would hold.
  void putMemo(const std::string& stored);
  std::string memoAsHeld(const std::string& stored) const;
  // A memo as the buffer holds it (code page 437) into the memo buffer, as it is.
  void holdMemo(const std::string& held) {
    if (memo_) *memo_ = held;
  }
  // The memo as a store keeps it: UTF-8, no blanks at line ends, no empty lines at the end.
  std::string memoForStore() const;
  // Whether `held`, what the memo buffer holds of the stored memo, is all of it but the blanks at
  // line ends, CRs before line feeds and empty lines at the end that no memo keeps: nothing cut
  // at the memo's limit, no character that the code page lacks.
  bool keepsWhole(const std::string& held, const std::string& stored) const;

 private:
  Value value(int field) const;
  Value textValue(std::string_view cp437) const;

  const FileDecl& decl_;
  std::vector<FieldMember> fields_;
  std::string* memo_;
};

}  // namespace kx
