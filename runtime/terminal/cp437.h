#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Code page 437, the character set of every screen and record buffer.
namespace kx {

// The glyph of a byte, all 256 of them (0x00-0x1F and 0x7F are the PC's picture glyphs: 0x18 is an
// up arrow).
char32_t cp437ToUnicode(std::uint8_t byte);

// For a terminal whose character set lacks the glyph: the letter of the DEC line-drawing set
// (the alternate character set that curses' ACS_ names stand for: 'q' a horizontal line, 'l' the
// top left corner ...) that draws it, a double line as a single one; 0 when the set has none.
char cp437ToLineDrawing(std::uint8_t byte);
// A printable ASCII character that stands for the glyph where nothing better can be shown: the
// letter without its accent, '-', '|' and '+' for lines and corners. ASCII stands for itself.
char cp437ToAscii(std::uint8_t byte);

// The byte of a glyph; none when the glyph is not in code page 437. 0x00 maps to U+0000 only.
std::optional<std::uint8_t> unicodeToCp437(char32_t glyph);

// UTF-8 text to code page 437 bytes. A character that is not in the code page becomes '?';
// invalid UTF-8 bytes do too.
std::string utf8ToCp437(std::string_view utf8);

// Code page 437 bytes to UTF-8 text.
std::string cp437ToUtf8(std::string_view cp437);
// One character of the Basic Multilingual Plane (every glyph of the code page), as UTF-8.
void appendUtf8(std::string& out, char32_t c);

}  // namespace kx
