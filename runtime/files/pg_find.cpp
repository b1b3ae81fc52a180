#include "runtime/files/pg_find.h"

namespace kx {

namespace {

// The capitals that find folds besides A-Z, which lower() of a text in the "C" collation folds:
// the Latin-1 letters and the Greek ones, each a small letter 32 code points on.
std::pair<std::string, std::string> foldedLetters() {
  std::string caps, smalls;
  auto put = [](std::string& out, char32_t c) {
    if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  };
  for (char32_t c = 0xC0; c <= 0xDE; ++c)
    if (c != 0xD7) put(caps, c), put(smalls, c + 32);
  for (char32_t c = 0x391; c <= 0x3AB; ++c)
    if (c != 0x3A2) put(caps, c), put(smalls, c + 32);
  return {caps, smalls};
}

std::string folded(const std::string& column) {
  static const auto [caps, smalls] = foldedLetters();
  return "translate(lower(" + column + " COLLATE \"C\"), '" + caps + "', '" + smalls + "')";
}

}  // namespace

std::string pgFindPattern(const std::string& text) {
  std::string p = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  return p + "%";
}

KeysetSql pgFindBatches(const SqlDialect& dialect, const std::string& memoTable, const std::string& select) {
  const FileDecl& decl = dialect.decl();
  const FindDecl& find = *decl.find;
  const KeyDecl& key = decl.keys[find.key];
  const int n = int(key.fields.size());
  // The pattern's parameter follows the batch's own, whose count differs by the kind of batch.
  auto over = [&](int mark) {
    const std::string p = "$" + std::to_string(mark) + "::text";
    std::string holds;
    for (int f : find.fields) holds += (holds.empty() ? "" : " OR ") + folded("x." + dialect.column(f)) + " LIKE " + p;
    if (find.memo && !memoTable.empty())
      holds += " OR EXISTS (SELECT 1 FROM " + memoTable + " m WHERE m.position = x.position AND " + folded("m.memo") +
               " LIKE " + p + ")";
    return keysetSql(dialect, key, select + " FROM (SELECT * FROM " + dialect.table() + " x WHERE " + holds + ") r");
  };
  const KeysetSql ends = over(2), value = over(n + 2), point = over(n + 3);
  KeysetSql out;
  out.fromStart = ends.fromStart;
  out.fromEnd = ends.fromEnd;
  out.fromValue = value.fromValue;
  out.forward = point.forward;
  out.backward = point.backward;
  if (!dialect.bindsAboveAll()) {
    out.prefixAfter.resize(n);
    out.prefixUpTo.resize(n);
    for (int j = 1; j < n; ++j) {
      const KeysetSql prefix = over(j + 2);
      out.prefixAfter[j] = prefix.prefixAfter[j];
      out.prefixUpTo[j] = prefix.prefixUpTo[j];
    }
  }
  return out;
}

}  // namespace kx
