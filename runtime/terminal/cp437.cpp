#include "runtime/terminal/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kx {

namespace {

// The PC's glyph for every byte. The control range shows the pictures the PC's character
// generator drew there, not ASCII controls: a window frame may hold 0x18 as an arrow. 0x00 stays
// U+0000 (the PC drew it blank) so that a NUL never stands for a real glyph in the other direction.
// clang-format off
constexpr std::array<char16_t, 256> kGlyphs = {
    // 0x00 ... 0x0F
    u'\0', u'☺', u'☻', u'♥', u'♦', u'♣', u'♠', u'•', u'◘', u'○', u'◙', u'♂', u'♀', u'♪', u'♫', u'☼',
    // 0x10 ... 0x1F
    u'►', u'◄', u'↕', u'‼', u'¶', u'§', u'▬', u'↨', u'↑', u'↓', u'→', u'←', u'∟', u'↔', u'▲', u'▼',
    // 0x20 ... 0x2F
    u' ', u'!', u'"', u'#', u'$', u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
    // 0x30 ... 0x3F
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    // 0x40 ... 0x4F
    u'@', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    // 0x50 ... 0x5F
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', u'[', u'\\', u']', u'^', u'_',
    // 0x60 ... 0x6F
    u'`', u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    // 0x70 ... 0x7F
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', u'{', u'|', u'}', u'~', u'⌂',
    // 0x80 ... 0x8F
    u'Ç', u'ü', u'é', u'â', u'ä', u'à', u'å', u'ç', u'ê', u'ë', u'è', u'ï', u'î', u'ì', u'Ä', u'Å',
    // 0x90 ... 0x9F
    u'É', u'æ', u'Æ', u'ô', u'ö', u'ò', u'û', u'ù', u'ÿ', u'Ö', u'Ü', u'¢', u'£', u'¥', u'₧', u'ƒ',
    // 0xA0 ... 0xAF
    u'á', u'í', u'ó', u'ú', u'ñ', u'Ñ', u'ª', u'º', u'¿', u'⌐', u'¬', u'½', u'¼', u'¡', u'«', u'»',
    // 0xB0 ... 0xBF
    u'░', u'▒', u'▓', u'│', u'┤', u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗', u'╝', u'╜', u'╛', u'┐',
    // 0xC0 ... 0xCF
    u'└', u'┴', u'┬', u'├', u'─', u'┼', u'╞', u'╟', u'╚', u'╔', u'╩', u'╦', u'╠', u'═', u'╬', u'╧',
    // 0xD0 ... 0xDF
    u'╨', u'╤', u'╥', u'╙', u'╘', u'╒', u'╓', u'╫', u'╪', u'┘', u'┌', u'█', u'▄', u'▌', u'▐', u'▀',
    // 0xE0 ... 0xEF
    u'α', u'ß', u'Γ', u'π', u'Σ', u'σ', u'µ', u'τ', u'Φ', u'Θ', u'Ω', u'δ', u'∞', u'φ', u'ε', u'∩',
    // 0xF0 ... 0xFF (0xFF is the no-break space)
    u'≡', u'±', u'≥', u'≤', u'⌠', u'⌡', u'÷', u'≈', u'°', u'∙', u'·', u'√', u'ⁿ', u'²', u'■', u'\u00A0',
};
// clang-format on

// The DEC line-drawing letter of each glyph that the terminal's alternate character set has (what
// curses' ACS_ names stand for), 0 where it has none. The set has single lines only: a double
// line is drawn as the single line of the same shape.
// clang-format off
constexpr std::array<char, 256> kLineDrawing = {
    // 0x00 ... 0x0F
    0,   0,   0,   0,   '`', 0,   0,   '~', 0,   0,   0,   0,   0,   0,   0,   0,
    // 0x10 ... 0x1F
    '+', ',', 0,   0,   0,   0,   0,   0,   '-', '.', '+', ',', 0,   0,   '-', '.',
    // 0x20 ... 0x7F: ASCII draws itself
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    // 0x80 ... 0x8F
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    // 0x90 ... 0x9F
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '}', 0,   0,   0,
    // 0xA0 ... 0xAF
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    // 0xB0 ... 0xBF: ░ ▒ ▓ │ ┤ ╡ ╢ ╖ ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    'a', 'a', 'a', 'x', 'u', 'u', 'u', 'k', 'k', 'u', 'x', 'k', 'j', 'j', 'j', 'k',
    // 0xC0 ... 0xCF: └ ┴ ┬ ├ ─ ┼ ╞ ╟ ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    'm', 'v', 'w', 't', 'q', 'n', 't', 't', 'm', 'l', 'v', 'w', 't', 'q', 'n', 'v',
    // 0xD0 ... 0xDF: ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫ ╪ ┘ ┌ █ ▄ ▌ ▐ ▀ (the half blocks as scan lines 9 and 1)
    'v', 'w', 'w', 'm', 'm', 'l', 'l', 'n', 'n', 'j', 'l', '0', 's', 0,   0,   'o',
    // 0xE0 ... 0xEF
    0,   0,   0,   '{', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    // 0xF0 ... 0xFF
    0,   'g', 'z', 'y', 0,   0,   0,   0,   'f', '~', '~', 0,   0,   0,   '0', 0,
};

// A printable ASCII stand-in for every glyph, where the terminal can show nothing better: the
// letter without its accent, the line or corner as '-', '|', '+'.
constexpr std::array<char, 256> kAscii = {
    // 0x00 ... 0x0F: ☺ ☻ ♥ ♦ ♣ ♠ • ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼
    ' ', '@', '@', '*', '*', '*', '*', '*', '#', 'o', '#', '*', '*', '*', '*', '*',
    // 0x10 ... 0x1F: ► ◄ ↕ ‼ ¶ § ▬ ↨ ↑ ↓ → ← ∟ ↔ ▲ ▼
    '>', '<', '|', '!', 'P', 'S', '-', '|', '^', 'v', '>', '<', 'L', '-', '^', 'v',
    // 0x20 ... 0x2F
    ' ', '!', '"', '#', '$', '%', '&', '\'', '(', ')', '*', '+', ',', '-', '.', '/',
    // 0x30 ... 0x3F
    '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', ':', ';', '<', '=', '>', '?',
    // 0x40 ... 0x4F
    '@', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O',
    // 0x50 ... 0x5F
    'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', '[', '\\', ']', '^', '_',
    // 0x60 ... 0x6F
    '`', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o',
    // 0x70 ... 0x7F: ... ⌂
    'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '{', '|', '}', '~', '^',
    // 0x80 ... 0x8F: Ç ü é â ä à å ç ê ë è ï î ì Ä Å
    'C', 'u', 'e', 'a', 'a', 'a', 'a', 'c', 'e', 'e', 'e', 'i', 'i', 'i', 'A', 'A',
    // 0x90 ... 0x9F: É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    'E', 'a', 'A', 'o', 'o', 'o', 'u', 'u', 'y', 'O', 'U', 'c', 'L', 'Y', 'P', 'f',
    // 0xA0 ... 0xAF: á í ó ú ñ Ñ ª º ¿ ⌐ ¬ ½ ¼ ¡ « »
    'a', 'i', 'o', 'u', 'n', 'N', 'a', 'o', '?', '-', '-', '/', '/', '!', '<', '>',
    // 0xB0 ... 0xBF: ░ ▒ ▓ │ ┤ ╡ ╢ ╖ ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    '#', '#', '#', '|', '+', '+', '+', '+', '+', '+', '|', '+', '+', '+', '+', '+',
    // 0xC0 ... 0xCF: └ ┴ ┬ ├ ─ ┼ ╞ ╟ ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    '+', '+', '+', '+', '-', '+', '+', '+', '+', '+', '+', '+', '+', '=', '+', '+',
    // 0xD0 ... 0xDF: ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫ ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
    '+', '+', '+', '+', '+', '+', '+', '+', '+', '+', '+', '#', '_', '|', '|', '-',
    // 0xE0 ... 0xEF: α ß Γ π Σ σ µ τ Φ Θ Ω δ ∞ φ ε ∩
    'a', 'B', 'G', 'p', 'S', 's', 'u', 't', 'F', 'O', 'O', 'd', '8', 'f', 'e', 'n',
    // 0xF0 ... 0xFF: ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ² ■ and the no-break space
    '=', '+', '>', '<', '(', ')', '/', '~', 'o', '.', '.', 'v', 'n', '2', '#', ' ',
};
// clang-format on

// The same table turned round and sorted by glyph, for a binary search.
using Reverse = std::array<std::pair<char16_t, std::uint8_t>, 256>;

Reverse makeReverse() {
  Reverse r{};
  for (int b = 0; b < 256; ++b) r[b] = {kGlyphs[b], static_cast<std::uint8_t>(b)};
  std::sort(r.begin(), r.end());
  return r;
}

const Reverse& reverse() {
  static const Reverse r = makeReverse();
  return r;
}

}  // namespace

char32_t cp437ToUnicode(std::uint8_t byte) { return kGlyphs[byte]; }

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Every glyph of the code page lies in the Basic Multilingual Plane.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char cp437ToLineDrawing(std::uint8_t byte) { return kLineDrawing[byte]; }

char cp437ToAscii(std::uint8_t byte) { return kAscii[byte]; }

std::optional<std::uint8_t> unicodeToCp437(char32_t glyph) {
  if (glyph >= 0x20 && glyph < 0x7F) return static_cast<std::uint8_t>(glyph);
  if (glyph > 0xFFFF) return std::nullopt;
  const Reverse& r = reverse();
  auto it = std::lower_bound(r.begin(), r.end(), std::pair{static_cast<char16_t>(glyph), std::uint8_t{0}});
  if (it == r.end() || it->first != glyph) return std::nullopt;
  return it->second;
}

// Decodes strictly (no overlong forms, no surrogates, nothing above U+10FFFF). A broken sequence
// gives one '?' for its longest valid start and decoding resumes at the byte that broke it, as
// browsers do, so a stray byte never swallows the character after it.
std::string utf8ToCp437(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  const std::size_t n = utf8.size();
  auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
  while (i < n) {
    unsigned char b = byteAt(i);
    if (b < 0x80) {
      auto c = unicodeToCp437(b);
      out += c ? static_cast<char>(*c) : '?';
      ++i;
      continue;
    }
    int more = 0;
    char32_t c = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      more = 1, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2, c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3, c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += '?';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < more; ++k, ++j) {
      unsigned char lower = k == 0 ? lo : 0x80, upper = k == 0 ? hi : 0xBF;
      if (j >= n || byteAt(j) < lower || byteAt(j) > upper) {
        ok = false;
        break;
      }
      c = (c << 6) | (byteAt(j) & 0x3F);
    }
    if (!ok) {
      out += '?';
      i = j;
      continue;
    }
    auto cp = unicodeToCp437(c);
    out += cp ? static_cast<char>(*cp) : '?';
    i = j;
  }
  return out;
}

std::string cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char ch : cp437) appendUtf8(out, cp437ToUnicode(static_cast<std::uint8_t>(ch)));
  return out;
}

}  // namespace kx
