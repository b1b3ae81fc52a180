// The memo's editing model: word wrap, the cursor, editing at line ends, the line limit, the view.
#include "runtime/ui/text_editor.h"

#include <gtest/gtest.h>

#include "runtime/terminal/keys.h"

namespace kx {
namespace {

// A key script: key codes and typed texts, in order.
struct Step {
  // A key gives one code and a typed text gives one per character, so both kinds of step are
  // stored alike and can be joined without telling them apart.
  std::vector<int> codes;
  Step(int key) : codes{key} {}  // NOLINT: a key reads as a step
  // The characters are copied out at once and the pointer is not kept, so a step may be built from
  // the c_str() of a temporary string.
  Step(const char* typed) {      // NOLINT: so does a typed text
    // Going through unsigned char keeps characters above 127 positive; where plain char is signed
    // they would otherwise become negative codes.
    for (const char* c = typed; *c; ++c) codes.push_back(static_cast<unsigned char>(*c));
  }
};
// Flattens the steps in order, one code per key press: {kEnd, "cd"} becomes kEnd, 'c', 'd'.
std::vector<int> keys(std::initializer_list<Step> steps) {
  std::vector<int> out;
  for (const Step& s : steps) out.insert(out.end(), s.codes.begin(), s.codes.end());
  return out;
}

// The newline goes before every line but the first, so n lines hold n - 1 newlines and no empty
// line follows the last; n = 0 gives an empty text.
std::string hardLines(int n, const std::string& line) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "\n" : "") + line;
  return out;
}

// One script and the state it must end in. lines holds the rows after wrapping, without newlines
// but with the blank a row wrapped at; line and col count from 0, and col may equal the row's
// length when the cursor stands after its last character.
struct Case {
  const char* what;
  int cols, maxLines;
  std::string text;
  std::vector<int> keys;
  std::vector<std::string> lines;
  int line, col;
  int refused = 0;  // how many of the keys were refused
};

TEST(TextEditor, EditsAsTheCasesSay) {
  const std::string x60(60, 'x');
  const std::string full53 = hardLines(53, x60);
  const std::vector<std::string> full53Lines(53, x60);
  // clang-format off
  const Case cases[] = {
      {"words wrap after the last blank that fits", 10, 5, "",
       keys({"hello world again"}), {"hello ", "world ", "again"}, 2, 5},
      {"a word longer than the line breaks at its end", 10, 5, "",
       keys({std::string(25, 'x').c_str()}),
       {std::string(10, 'x'), std::string(10, 'x'), std::string(5, 'x')}, 2, 5},
      {"a line of exactly the width stays one line", 10, 5, "", keys({"abcdefghij"}),
       {"abcdefghij"}, 0, 10},
      {"one character more wraps", 10, 5, "abcdefghij", keys({kEnd, "k"}),
       {"abcdefghij", "k"}, 1, 1},
      {"typing at the start reflows the hard line", 10, 5, "aaaa bbbb", keys({"cc "}),
       {"cc aaaa ", "bbbb"}, 0, 3},
      {"insert is the start mode", 10, 5, "abc", keys({"X"}), {"Xabc"}, 0, 1},
      {"Ins toggles overwrite", 10, 5, "abcdef", keys({kIns, "XY"}), {"XYcdef"}, 0, 2},
      {"overwrite at the end of a line appends", 10, 5, "ab", keys({kEnd, kIns, "cd"}),
       {"abcd"}, 0, 4},
      {"Enter splits the hard line", 10, 5, "abcdef", keys({kRight, kRight, kRight, kEnter}),
       {"abc", "def"}, 1, 0},
      {"Backspace at the start of a line joins it to the one before", 10, 5, "abc\ndef",
       keys({kDown, kHome, kBackspace}), {"abcdef"}, 0, 3},
      {"Del at the end of a line joins the next", 10, 5, "abc\ndef", keys({kEnd, kDel}),
       {"abcdef"}, 0, 3},
      {"Backspace at the start and Del at the end of the text do nothing", 10, 5, "ab",
       keys({kBackspace, kEnd, kDel}), {"ab"}, 0, 2},
      {"Left from a line's start goes to the end of the line before", 10, 5, "abc\ndef",
       keys({kDown, kHome, kLeft}), {"abc", "def"}, 0, 3},
      {"End of a wrapped line stops on its last character", 10, 5, "hello world",
       keys({kEnd}), {"hello ", "world"}, 0, 5},
      {"Right past a wrapped line's end goes to the next line", 10, 5, "hello world",
       keys({kEnd, kRight}), {"hello ", "world"}, 1, 0},
      {"Up and Down keep the column they aim for", 10, 5, "abcdef\nab\nabcdef",
       keys({kEnd, kDown, kDown}), {"abcdef", "ab", "abcdef"}, 2, 6},
      {"first and last page keys go to the text's ends", 10, 5, "ab\ncd\nef",
       keys({kLastPage, "X", kFirstPage, "Y"}), {"Yab", "cd", "efX"}, 0, 1},
      {"a key that is not an editing key is refused", 10, 5, "ab", keys({kF4, kTab}), {"ab"},
       0, 0, 2},
      // At the memo's size: 53 lines of 60.
      {"53 full lines fit exactly", 60, 53, full53, keys({kLastPage}), full53Lines, 52, 60},
      {"Enter past the 53rd line is refused", 60, 53, hardLines(53, "x"),
       keys({kLastPage, kEnter, "y"}), [] {
         // Only Enter is refused. The cursor stays behind the "x" of row 52, so the "y" that
         // follows still fits there and leaves column 2.
         std::vector<std::string> l(53, "x");
         l.back() = "xy";
         return l;
       }(), 52, 2, 1},
      {"typing that would wrap to a 54th line is refused, anywhere", 60, 53, full53,
       keys({kLastPage, "y", kFirstPage, "y"}), full53Lines, 0, 0, 2},
      {"overwrite still works on a full memo", 60, 53, full53, keys({kIns, "ab"}),
       [&] {
         // Overwriting replaces two characters and the row stays 60 wide (2 + 58), so nothing
         // reflows and the limit is not met.
         std::vector<std::string> l = full53Lines;
         l[0] = "ab" + std::string(58, 'x');
         return l;
       }(), 0, 2},
      {"a join that reflows past the limit is refused", 10, 2, "aaaa bbbb\ncccccccccc",
       keys({kEnd, kDel}), {"aaaa bbbb", "cccccccccc"}, 0, 9, 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextEditor e(c.cols, c.maxLines);
    e.setText(c.text);
    int refused = 0;
    for (int k : c.keys) {
      // Taken by value before the key is handled, so that the comparison below is against the old
      // rows and not the edited ones.
      std::vector<std::string> before = e.lines();
      int line = e.cursorLine(), col = e.cursorCol();
      // A false result means refused, which differs from having no effect: Backspace at the start
      // of the text changes nothing yet counts as accepted.
      if (!e.key(k)) {
        ++refused;
        // A refused key changes nothing.
        EXPECT_EQ(e.lines(), before);
        EXPECT_EQ(e.cursorLine(), line);
        EXPECT_EQ(e.cursorCol(), col);
      }
    }
    EXPECT_EQ(e.lines(), c.lines);
    EXPECT_EQ(e.cursorLine(), c.line);
    EXPECT_EQ(e.cursorCol(), c.col);
    EXPECT_EQ(refused, c.refused);
  }
}

// Trailing blanks, an empty line and an indent all have to survive the round trip; the three
// newlines make four rows, as no line reaches 60 characters.
TEST(TextEditor, GivesBackTheTextItWasGiven) {
  TextEditor e(60, 53);
  const std::string text = "First line ends with blanks   \n\n  indented\nlast";
  e.setText(text);
  EXPECT_EQ(e.text(), text);
  EXPECT_EQ(e.lines().size(), 4u);
  EXPECT_TRUE(e.insertMode());
  e.key(kIns);
  EXPECT_FALSE(e.insertMode());
}

// Unlike a key, which is refused whole when its result would not fit, a text that is set is cut
// and its beginning kept.
TEST(TextEditor, CutsATextFromOutsideWhereItStopsFitting) {
  struct Case {
    const char* what;
    std::string text;
    std::string kept;
  };
  // Exactly one row wide. Doubled after 52 short lines it asks for rows 53 and 54, and only the
  // first of them is kept.
  const std::string x60(60, 'x');
  // clang-format off
  const Case cases[] = {
      {"more hard lines than fit", hardLines(70, "line"), hardLines(53, "line")},
      {"one line of 4000 characters", std::string(4000, 'x'), std::string(53 * 60, 'x')},
      {"a hard line that crosses the limit keeps its lines that fit",
       hardLines(52, "a") + "\n" + x60 + x60, hardLines(52, "a") + "\n" + x60},
      {"CR LF line ends", "one\r\ntwo\r\n", "one\ntwo\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextEditor e(60, 53);
    e.setText(c.text);
    EXPECT_EQ(e.text(), c.kept);
    EXPECT_LE(e.lines().size(), 53u);
    EXPECT_EQ(e.cursorLine(), 0);
    EXPECT_EQ(e.cursorCol(), 0);
  }
}

// The steps run on one editor, each starting where the last one ended, so their order matters.
// With 53 lines and 18 rows the view's top can be at most 53 - 18 = 35: the second PgDn moves the
// cursor from 18 to 36 but the top only to 35, and PgUp from 52 takes 18 off both, giving 34 and
// 17.
TEST(TextEditor, KeepsTheCursorInAnEighteenRowView) {
  TextEditor e(60, 53);
  e.setRows(18);
  e.setText(hardLines(53, "line"));
  // Hides the key-script Step above within this test. line and top are what is expected after all
  // the presses of the step, not after each one.
  struct Step {
    int key, times;
    int line, top;
  };
  // clang-format off
  const Step steps[] = {
      {kDown, 17, 17, 0},   // the last row of the box: no scroll yet
      {kDown, 1, 18, 1},    // one more scrolls by one
      {kUp, 18, 0, 0},      // back to the top
      {kPgDn, 1, 18, 18},   // a page on
      {kPgDn, 1, 36, 35},   // the view stops at the last full page
      {kPgDn, 1, 52, 35},   // the cursor goes on to the last line
      {kPgUp, 1, 34, 17},
      {kFirstPage, 1, 0, 0},
      {kLastPage, 1, 52, 35},
  };
  // clang-format on
  for (const Step& s : steps) {
    // Stops the test at the first refused key, since every later expectation builds on the
    // position reached here.
    for (int i = 0; i < s.times; ++i) ASSERT_TRUE(e.key(s.key));
    EXPECT_EQ(e.cursorLine(), s.line) << "after key " << s.key;
    EXPECT_EQ(e.top(), s.top) << "after key " << s.key;
  }
  // A new text starts at the top.
  e.setText("a\nb");
  // The last step left the top at 35, far beyond a text of two lines, so this shows that setText
  // resets the view.
  EXPECT_EQ(e.top(), 0);
}

}  // namespace
}  // namespace kx
