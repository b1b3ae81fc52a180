/*
 * Turns a declaration that refers to fields and keys by name into one that refers to them by
 * index, and throws std::invalid_argument, with the file's label in the text, when a name or
 * combination does not hold. Fields are copied first because keys look their names up among them;
 * the find comes last because it needs the finished keys and the memo.
 */
#include "runtime/files/file_decl.h"

#include <algorithm>
#include <stdexcept>

namespace kx {

FileDecl fileDecl(const Declaration& d) {
  FileDecl out{d.label, d.fileName, d.prefix, {}, {}, std::nullopt, std::nullopt, d.sharedWrites};
  // Searches out.fields as filled at the time of the call, and the first of equal names wins: with
  // fields ID, NAME, the name NAME gives 1.
  auto fieldNamed = [&](const std::string& name, const std::string& what) {
    auto it = std::find_if(out.fields.begin(), out.fields.end(), [&](const FieldDecl& f) { return f.name == name; });
    if (it == out.fields.end()) throw std::invalid_argument(d.label + " " + what + " names no field " + name);
    return int(it - out.fields.begin());
  };
  for (const BoundField& f : d.fields) out.fields.push_back(f.decl);
  // A read names the fields it needs in 64 bits (FieldSet).
  if (out.fields.size() > 64) throw std::invalid_argument(d.label + " has more than 64 fields");
  for (const KeySpec& k : d.keys) {
    if (k.fields.empty()) throw std::invalid_argument(d.label + " key " + k.name + " names no field");
    KeyDecl key{k.name, {}, k.isUnique, k.isNoCase, k.numbering};
    for (const std::string& name : k.fields) key.fields.push_back(fieldNamed(name, "key " + k.name));
    for (const std::string& name : k.carrying) key.carried.push_back(fieldNamed(name, "key " + k.name));
    if (key.numbered && (key.fields.size() != 1 || out.fields[key.fields[0]].type != FieldType::Decimal))
      throw std::invalid_argument(d.label + " key " + k.name + " is numbered but not one whole-number field");
    out.keys.push_back(std::move(key));
  }
  if (d.memo) out.memo = d.memo->decl;
  if (d.find) {
    auto key = std::find_if(out.keys.begin(), out.keys.end(), [&](const KeyDecl& k) { return k.name == d.find->key; });
    // The end test must stay first, as the others dereference key.
    if (key == out.keys.end() || key->fields.size() != 1 || out.fields[key->fields[0]].type != FieldType::Text)
      throw std::invalid_argument(d.label + " find needs a key of one text field: " + d.find->key);
    // Each KeySpec adds one KeyDecl in order, so this index is also the key's place in d.keys.
    FindDecl find{int(key - out.keys.begin()), {}, d.find->memo};
    for (const std::string& name : d.find->fields) {
      const int f = fieldNamed(name, "find");
      if (out.fields[f].type != FieldType::Text)
        throw std::invalid_argument(d.label + " find in a field not text: " + name);
      find.fields.push_back(f);
    }
    // A memo alone is not enough: at least one text field must be named too.
    if (find.fields.empty() || (find.memo && !out.memo))
      throw std::invalid_argument(d.label + " find needs its fields, and a memo where it names one");
    out.find = std::move(find);
  }
  return out;
}

}  // namespace kx
