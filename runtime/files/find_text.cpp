#include "runtime/files/find_text.h"

namespace kx {

namespace {

// The small letter of a capital, for the capitals that code page 437 has or folds to: ASCII, the
// Latin-1 letters (not the multiplication sign) and the Greek ones (U+03A2 is no letter).
char32_t smallLetter(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  return c;
}

}  // namespace

std::string foldForFind(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out += char(smallLetter(b));
      ++i;
      continue;
    }
    // Two- and three-byte sequences hold every letter that folds; anything else, broken UTF-8
    // included, goes across byte for byte.
    const auto c1 = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    if ((b & 0xE0) == 0xC0 && (c1 & 0xC0) == 0x80) {
      // A letter of two bytes folds to one of two bytes.
      const char32_t c = smallLetter(char32_t(b & 0x1F) << 6 | (c1 & 0x3F));
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
      i += 2;
      continue;
    }
    out += utf8[i++];
  }
  return out;
}

bool holdsFolded(std::string_view utf8, std::string_view folded) {
  if (folded.empty()) return true;
  if (utf8.size() < folded.size()) return false;
  // Most texts are ASCII with no capital in them: no copy needed then.
  bool plain = true;
  for (char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) {
      plain = false;
      break;
    }
  if (plain) return utf8.find(folded) != std::string_view::npos;
  return foldForFind(utf8).find(folded) != std::string::npos;
}

}  // namespace kx
