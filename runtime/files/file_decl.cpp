#include "runtime/files/file_decl.h"

#include <algorithm>
#include <stdexcept>

namespace kx {

FileDecl fileDecl(const Declaration& d) {
  FileDecl out{d.label, d.fileName, d.prefix, {}, {}, std::nullopt};
  for (const BoundField& f : d.fields) out.fields.push_back(f.decl);
  // A read names the fields it needs in 64 bits (FieldSet).
  if (out.fields.size() > 64) throw std::invalid_argument(d.label + " has more than 64 fields");
  for (const KeySpec& k : d.keys) {
    if (k.fields.empty()) throw std::invalid_argument(d.label + " key " + k.name + " names no field");
    KeyDecl key{k.name, {}, k.isUnique, k.isNoCase, k.numbering};
    for (const std::string& name : k.fields) {
      auto it = std::find_if(out.fields.begin(), out.fields.end(), [&](const FieldDecl& f) { return f.name == name; });
      if (it == out.fields.end()) throw std::invalid_argument(d.label + " key " + k.name + " names no field " + name);
      key.fields.push_back(int(it - out.fields.begin()));
    }
    if (key.numbered && (key.fields.size() != 1 || out.fields[key.fields[0]].type != FieldType::Decimal))
      throw std::invalid_argument(d.label + " key " + k.name + " is numbered but not one whole-number field");
    out.keys.push_back(std::move(key));
  }
  if (d.memo) out.memo = d.memo->decl;
  return out;
}

}  // namespace kx
