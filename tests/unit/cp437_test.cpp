#include "runtime/terminal/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <string>

namespace kx {
namespace {

std::string hex(int b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

TEST(Cp437, EveryByteRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    auto back = unicodeToCp437(cp437ToUnicode(static_cast<std::uint8_t>(b)));
    ASSERT_TRUE(back.has_value()) << hex(b);
    EXPECT_EQ(*back, b) << hex(b);
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(utf8ToCp437(cp437ToUtf8(one)), one) << hex(b);
  }
}

// glibc's CP437 is an independent table for the printable range; it keeps ASCII controls where
// the PC drew pictures, so 0x7F is checked on its own.
TEST(Cp437, MatchesIconvFrom0x20To0xFF) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "glibc has no CP437 converter";
  for (int b = 0x20; b < 256; ++b) {
    if (b == 0x7F) continue;
    char in = static_cast<char>(b);
    char out[8] = {};
    char* inp = &in;
    char* outp = out;
    size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<size_t>(-1)) << hex(b);
    EXPECT_EQ(cp437ToUtf8(std::string(1, in)), std::string(out, outp)) << hex(b);
  }
  iconv_close(cd);
}

TEST(Cp437, PictureGlyphsOfTheControlRange) {
  EXPECT_EQ(cp437ToUnicode(0x00), U'\0');
  EXPECT_EQ(cp437ToUnicode(0x01), U'☺');
  EXPECT_EQ(cp437ToUnicode(0x18), U'↑');
  EXPECT_EQ(cp437ToUnicode(0x19), U'↓');
  EXPECT_EQ(cp437ToUnicode(0x1F), U'▼');
  EXPECT_EQ(cp437ToUnicode(0x7F), U'⌂');
}

TEST(Cp437, GlyphsOutsideTheCodePageHaveNoByte) {
  for (char32_t c : {U'€', U'\x01', U'\t', U'\x7F', U'\uFFFD', U'\U0001F600', char32_t{0x110000}})
    EXPECT_FALSE(unicodeToCp437(c).has_value()) << static_cast<unsigned>(c);
}

TEST(Cp437, Utf8ToCp437) {
  struct Case {
    std::string utf8;
    std::string cp437;
  };
  const Case cases[] = {
      {"", ""},
      {"Sales 2024", "Sales 2024"},
      {"Caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97", "Caf\x82 \xC9\xCD\xBB"},
      {"\xC2\xA0", "\xFF"},
      // Characters outside the code page, one '?' each.
      {"5 \xE2\x82\xAC", "5 ?"},      // euro sign
      {"a\xF0\x9F\x98\x80z", "a?z"},  // emoji, four bytes
      {"tab\there", "tab?here"},      // a control is not a glyph
      // Invalid UTF-8: a '?' for each broken piece, and the next character survives.
      {"a\x80z", "a?z"},  // lone continuation byte
      {"a\xFFz", "a?z"},
      {"a\xC3z", "a?z"},             // cut short before an ASCII byte
      {"a\xE2\x82z", "a?z"},         // three-byte start cut short
      {"\xE2\x82", "?"},             // cut short at the end
      {"\xC0\xAF", "??"},            // overlong '/'
      {"\xE0\x80\xAF", "???"},       // overlong, three bytes
      {"\xED\xA0\x80", "???"},       // a surrogate
      {"\xF4\x90\x80\x80", "????"},  // above U+10FFFF
      {"\xC3\xC3\xA9", "?\x82"},     // broken start, then a good 'é'
  };
  for (const Case& c : cases) EXPECT_EQ(utf8ToCp437(c.utf8), c.cp437) << "input: " << c.utf8;
}

TEST(Cp437, Cp437ToUtf8) {
  EXPECT_EQ(cp437ToUtf8("\xC9\xCD\xBB"), "╔═╗");
  EXPECT_EQ(cp437ToUtf8("\x18\x19 \x82"), "↑↓ é");
  EXPECT_EQ(cp437ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

// For a terminal that is not UTF-8: every glyph has a printable ASCII stand-in, and every line
// and corner (0xB3-0xDA) a letter of the DEC line drawing of its shape, double lines single.
TEST(Cp437, StandInsForATerminalWithoutTheGlyphs) {
  for (int b = 0; b < 256; ++b) {
    const char a = cp437ToAscii(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(a >= 0x20 && a < 0x7F) << hex(b);
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(a, b) << hex(b);
    }
  }
  struct Case {
    std::uint8_t byte;
    char letter;
  };
  // clang-format off
  const Case cases[] = {
      {0xC9, 'l'}, {0xDA, 'l'}, {0xD5, 'l'}, {0xBB, 'k'}, {0xBF, 'k'}, {0xC8, 'm'}, {0xBC, 'j'},
      {0xCD, 'q'}, {0xC4, 'q'}, {0xBA, 'x'}, {0xB3, 'x'}, {0xCC, 't'}, {0xC7, 't'}, {0xB9, 'u'},
      {0xCB, 'w'}, {0xCA, 'v'}, {0xCE, 'n'}, {0xD8, 'n'}, {0x9C, '}'}, {0xF1, 'g'}, {0x82, 0},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(cp437ToLineDrawing(c.byte), c.letter) << hex(c.byte);
  for (int b = 0xB3; b <= 0xDA; ++b) EXPECT_NE(cp437ToLineDrawing(static_cast<std::uint8_t>(b)), 0) << hex(b);
}

}  // namespace
}  // namespace kx
