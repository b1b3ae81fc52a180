// The window and its fields: drawing, restoring, and the field editor's rules that every
// procedure relies on.
#include <gtest/gtest.h>

#include "runtime/terminal/keys.h"
#include "runtime/terminal/script_console.h"
#include "runtime/ui/runtime.h"
#include "runtime/ui/window.h"

namespace kx {
namespace {

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() { installConsole(console, clock); }
  FakeClock clock;
  ScriptConsole console{clock};
  Text<10> a, b;
};

// clang-format off
const WindowDesc kBox{
    .rows = 5, .cols = 10, .row = 3, .col = 5, .colour = 0x1B, .help = "BOX",
    .elements = {Paint{2, 2, 4, 9, 0x70},
                 Picture{1, 1, "\xC9" + repeat('\xCD', 8) + "\xBB", 0x1E},
                 Picture{3, 1, "\xBA        \xBA", 0x1E},
                 Label{3, 3, "ab"},
                 Label{5, 2, "cd", 0x4F}}};
// clang-format on

TEST_F(WindowTest, DrawsItsElementsAndPutsTheScreenBack) {
  screen().text(1, 1, "under", 0x07);
  Screen before = screen();
  {
    Window w(kBox);
    EXPECT_EQ(screen().at(3, 5).ch, 0xC9);
    EXPECT_EQ(screen().at(3, 5).attr, 0x1E);
    // A picture's blank cells keep the panel beneath them.
    EXPECT_EQ(screen().at(5, 6).attr, 0x70);
    EXPECT_EQ(screen().at(5, 5).ch, 0xBA);
    // A text without a colour of its own takes the colour at its place; one with its own keeps it.
    EXPECT_EQ(screen().at(5, 7).ch, 'a');
    EXPECT_EQ(screen().at(5, 7).attr, 0x70);
    EXPECT_EQ(screen().at(7, 6).attr, 0x4F);
    EXPECT_EQ(screen().at(7, 5).attr, 0x1B);
    EXPECT_EQ(currentWindow(), &w);
  }
  EXPECT_EQ(screen(), before);
  EXPECT_EQ(currentWindow(), nullptr);
}

TEST_F(WindowTest, IsCentredWhenNoPlaceIsGiven) {
  Window w(WindowDesc{.rows = 25, .cols = 45, .colour = 0x1B});
  EXPECT_EQ(w.top(), 1);
  EXPECT_EQ(w.left(), 18);
  Window f(WindowDesc{.rows = 15, .cols = 76, .colour = 0x4F});
  EXPECT_EQ(f.top(), 6);
  EXPECT_EQ(f.left(), 3);
}

TEST_F(WindowTest, SentinelsCompleteWithoutReadingAKeyAndKeepTheKeyCode) {
  Window w(
      WindowDesc{.rows = 5, .cols = 20, .colour = 0x1F, .elements = {Sentinel{1, 1}, Sentinel{1, 1}, Entry{2, 2, a}}});
  EXPECT_EQ(keycode(), kNoKey);  // a new window before any key
  w.accept();
  EXPECT_EQ(w.field(), 1);
  w.accept();
  EXPECT_EQ(w.field(), 2);
  EXPECT_EQ(w.nextSelected(), 3);
  EXPECT_EQ(keycode(), kNoKey);
  EXPECT_TRUE(console.exhausted());
}

TEST_F(WindowTest, TheKeyCodeSurvivesACalledWindowsReturn) {
  Window outer(WindowDesc{.rows = 5, .cols = 20, .colour = 0x1F, .elements = {Sentinel{1, 1}}});
  console.press(kEsc);
  {
    Window inner(WindowDesc{.rows = 3, .cols = 10, .colour = 0x4F, .elements = {Pause{1, 1}}});
    inner.accept();
  }
  outer.accept();
  EXPECT_EQ(outer.field(), 1);
  EXPECT_EQ(keycode(), kEsc);
}

TEST_F(WindowTest, EscInAnEntryGoesBackToTheSentinelBeforeIt) {
  Window w(WindowDesc{.rows = 5, .cols = 20, .colour = 0x1F, .elements = {Sentinel{1, 1}, Entry{2, 2, a}}});
  w.accept();  // the sentinel
  console.type("xy");
  console.press(kEsc);
  w.accept();
  EXPECT_EQ(w.field(), 1);
  EXPECT_EQ(keycode(), kEsc);
  EXPECT_EQ(a.clip(), "");  // left without completing: the variable is as it was
}

TEST_F(WindowTest, AnEntryStoresItsValueOnCompletionAndRefusesTypingPastItsWidth) {
  Text<3> t;
  Window w(WindowDesc{.rows = 5, .cols = 20, .colour = 0x4F, .elements = {Entry{2, 2, t, 0x4F, 0x70}, Sentinel{3, 3}}});
  console.type("abcd");
  console.press(kEnter);
  w.accept();
  EXPECT_EQ(w.field(), 1);
  EXPECT_EQ(keycode(), kEnter);
  EXPECT_EQ(t.str(), "abc");
  EXPECT_EQ(console.bells(), 1);
  EXPECT_EQ(w.nextSelected(), 2);
  EXPECT_EQ(screen().at(w.top() + 1, w.left() + 1).attr, 0x4F);  // edit colour gone again
}

TEST_F(WindowTest, EntryEditingKeys) {
  struct Case {
    std::vector<int> keys;
    std::string want;
  };
  // clang-format off
  const Case cases[] = {
      {{'a', 'b', 'c', kHome, 'x'}, "xabc"},
      {{'a', 'b', 'c', kLeft, kBackspace}, "ac"},
      {{'a', 'b', 'c', kHome, kDel}, "bc"},
      {{'a', 'b', kHome, kIns, 'x'}, "xb"},
      {{'a', 'b', kHome, kEnd, 'c'}, "abc"},
  };
  // clang-format on
  for (const Case& c : cases) {
    Text<10> t;
    Window w(WindowDesc{.rows = 5, .cols = 20, .colour = 0x4F, .elements = {Entry{2, 2, t}}});
    for (int k : c.keys) console.press(k);
    console.press(kTab);
    w.accept();
    EXPECT_EQ(t.clip(), c.want) << "case " << c.want;
  }
}

TEST_F(WindowTest, AnAlertedKeyEndsTheWaitWithoutCompletingTheField) {
  Window w(WindowDesc{.rows = 5, .cols = 20, .colour = 0x4F, .elements = {Entry{2, 2, a}, Entry{3, 2, b}}});
  clearAlerts();
  alert(kAccept);
  console.type("hi");
  console.press(kAccept);
  w.accept();
  EXPECT_EQ(keycode(), kAccept);
  EXPECT_EQ(w.field(), 1);
  EXPECT_EQ(w.nextSelected(), 1);
  EXPECT_EQ(a.clip(), "");
  w.update();
  EXPECT_EQ(a.clip(), "hi");
}

TEST_F(WindowTest, TheCompletionPassCompletesEveryFieldInTurnWithKeyCodeZero) {
  // clang-format off
  Window w(WindowDesc{.rows = 5, .cols = 20, .colour = 0x4F,
                      .elements = {Entry{2, 2, a}, Entry{3, 2, b}, Sentinel{4, 4}, Pause{4, 4}}});
  // clang-format on
  console.press(kAccept);
  clearAlerts();
  alert(kAccept);
  w.accept();
  w.update();
  w.selectCurrent();
  w.completeAll();
  std::vector<int> done;
  for (int i = 0; i < 4; ++i) {
    w.accept();
    EXPECT_EQ(keycode(), kNoKey);
    done.push_back(w.field());
  }
  EXPECT_EQ(done, (std::vector<int>{1, 2, 3, 4}));
  // The pass ends on the last field, which waits for a key again.
  console.press('z');
  w.accept();
  EXPECT_EQ(w.field(), 4);
  EXPECT_EQ(keycode(), 'z');
}

TEST_F(WindowTest, APauseCompletesOnAnyKeyEscIncluded) {
  Window w(WindowDesc{.rows = 5, .cols = 20, .colour = 0x4F, .elements = {Sentinel{1, 1}, Pause{2, 2}}});
  w.select(2);
  console.press(kEsc);
  w.accept();
  EXPECT_EQ(w.field(), 2);
  EXPECT_EQ(keycode(), kEsc);
  EXPECT_EQ(w.nextSelected(), 2);
}

TEST_F(WindowTest, MenuChoosesByHighlightOrFirstCharacterAndEscGoesBack) {
  Text<32> sel;
  // clang-format off
  WindowDesc desc{.rows = 10, .cols = 30, .colour = 0x70,
                  .elements = {Sentinel{1, 1},
                               Menu{9, 1, sel, {{2, 2, "1. One"}, {3, 2, "2. Two"}, {4, 2, "X. Quit"}}}}};
  // clang-format on
  Window w(desc);
  w.accept();
  console.press(kDown);
  console.press(kEnter);
  w.accept();
  EXPECT_EQ(w.field(), 2);
  EXPECT_EQ(w.choice(), 2);
  EXPECT_EQ(sel.clip(), "2. Two");
  console.press('x');
  w.accept();
  EXPECT_EQ(w.choice(), 3);
  console.press(kEsc);
  w.accept();
  EXPECT_EQ(w.field(), 1);
  EXPECT_EQ(keycode(), kEsc);
}

TEST_F(WindowTest, ListFieldMovesItsBarAndCompletesAtTheEdges) {
  Window w(
      WindowDesc{.rows = 10, .cols = 30, .colour = 0x70, .elements = {Sentinel{1, 1}, ListBox{2, 2, 4, 10, 0x1F}}});
  w.select(2);
  console.press(kDown);
  console.press(kDown);
  console.press(kDown);
  console.press(kDown);  // on the last row: completes
  w.accept();
  EXPECT_EQ(keycode(), kDown);
  EXPECT_EQ(w.listRow(), 4);
  EXPECT_EQ(w.rect(2).row, 5);
  console.press(kUp);
  console.press('q');
  w.accept();
  EXPECT_EQ(keycode(), 'q');
  EXPECT_EQ(w.listRow(), 3);
  w.setListRow(1);
  console.press(kUp);
  w.accept();
  EXPECT_EQ(keycode(), kUp);
  EXPECT_EQ(w.field(), 2);
  // The bar is painted only while the field waits.
  EXPECT_EQ(screen().at(w.top() + 1, w.left() + 1).attr, 0x70);
}

TEST_F(WindowTest, ListFieldKeepsItsBarOnFilledRows) {
  Window w(
      WindowDesc{.rows = 10, .cols = 30, .colour = 0x70, .elements = {Sentinel{1, 1}, ListBox{2, 2, 4, 10, 0x1F}}});
  w.select(2);
  w.setListRow(4);
  w.setListFilled(2, false);
  EXPECT_EQ(w.listRow(), 2);
  console.press(kDown);
  w.accept();
  EXPECT_EQ(keycode(), kDown);
  EXPECT_EQ(w.listRow(), 2);
  // An empty page waits for a key unless told to complete at once.
  w.setListFilled(0, true);
  w.accept();
  EXPECT_EQ(w.field(), 2);
  EXPECT_EQ(keycode(), kDown);
  w.setListFilled(0, false);
  console.press(kEsc);
  w.accept();
  EXPECT_EQ(w.field(), 1);
}

// Mouse events come in screen rows and columns; the windows below stand at row 3, column 5.

TEST_F(WindowTest, AClickOnAMenuItemChoosesItAndTheWheelMovesTheHighlight) {
  Text<32> sel;
  // clang-format off
  Window w(WindowDesc{
      .rows = 10, .cols = 30, .row = 3, .col = 5, .colour = 0x70,
      .elements = {Sentinel{1, 1},
                   Menu{9, 1, sel, {{2, 2, "1. One"}, {3, 2, "2. Two"}, {4, 2, "X. Quit"}}}}});
  // clang-format on
  w.accept();
  console.click(4, 13);  // beside "1. One", past the bar's 7 columns
  console.click(5, 12);  // on the bar's last column of "2. Two"
  w.accept();
  EXPECT_EQ(w.choice(), 2);
  EXPECT_EQ(keycode(), kEnter);
  console.wheelDown(1, 1);
  console.press(kEnter);
  w.accept();
  EXPECT_EQ(w.choice(), 3);
  console.wheelDown(1, 1);  // round to the first, as Down goes
  console.press(kEnter);
  w.accept();
  EXPECT_EQ(w.choice(), 1);
}

TEST_F(WindowTest, AClickPutsTheListBarOnARowAndADoubleClickThereActsAsEnter) {
  // clang-format off
  Window w(WindowDesc{.rows = 10, .cols = 30, .row = 3, .col = 5, .colour = 0x70,
                      .elements = {Sentinel{1, 1}, ListBox{2, 2, 4, 10, 0x1F}}});
  // clang-format on
  w.select(2);
  w.setListFilled(3, false);  // the list's rows are screen rows 4-7, columns 6-15
  console.click(6, 8);        // its third row
  console.click(7, 8);        // the fourth holds no entry
  console.click(4, 16);       // beside the list
  console.press('q');
  w.accept();
  EXPECT_EQ(w.listRow(), 3);
  EXPECT_EQ(keycode(), 'q');

  console.doubleClick(5, 15);
  w.accept();
  EXPECT_EQ(w.listRow(), 2);
  EXPECT_EQ(keycode(), kEnter);
  EXPECT_EQ(w.field(), 2);

  // A double click whose first click chose the menu item that opened the list only puts the bar
  // there; so does one after a key.
  console.mouseEvent(MouseEvent::Kind::DoubleClick, 4, 6);
  console.press('r');
  w.accept();
  EXPECT_EQ(w.listRow(), 1);
  EXPECT_EQ(keycode(), 'r');
  console.click(6, 6);
  console.press('s');
  w.accept();
  console.mouseEvent(MouseEvent::Kind::DoubleClick, 6, 6);
  console.press('t');
  w.accept();
  EXPECT_EQ(w.listRow(), 3);
  EXPECT_EQ(keycode(), 't');

  // The wheel acts as Up and Down, at the edges too.
  w.setListRow(1);
  console.wheelDown(20, 70);
  console.wheelUp(20, 70);
  console.wheelUp(20, 70);
  w.accept();
  EXPECT_EQ(w.listRow(), 1);
  EXPECT_EQ(keycode(), kUp);
}

TEST_F(WindowTest, AClickOnAnotherEntryFieldGoesThere) {
  Text<10> c;
  // clang-format off
  Window w(WindowDesc{.rows = 7, .cols = 20, .row = 3, .col = 5, .colour = 0x4F,
                      .elements = {Sentinel{1, 1}, Entry{2, 2, a}, Entry{3, 2, b}, Entry{4, 2, c},
                                   Sentinel{6, 1}}});
  // clang-format on
  w.accept();  // the start sentinel
  console.type("one");
  console.click(6, 7);  // on c
  // On to it: a and b complete in turn, as with Tab, and the procedure sees each.
  std::vector<int> done;
  for (int i = 0; i < 2; ++i) {
    w.accept();
    done.push_back(w.field());
    EXPECT_EQ(keycode(), kTab);
  }
  EXPECT_EQ(done, (std::vector<int>{2, 3}));
  EXPECT_EQ(a.clip(), "one");
  // Back to a: nothing completes, as with Up.
  console.type("three");
  console.click(4, 6);
  console.press(kEnd);
  console.type("!");
  console.press(kEnter);
  w.accept();
  EXPECT_EQ(w.field(), 2);
  EXPECT_EQ(a.clip(), "one!");
  EXPECT_EQ(c.clip(), "");
  // A procedure that selects a field ends the way there.
  console.click(6, 7);
  w.accept();
  EXPECT_EQ(w.field(), 3);
  w.select(2);
  console.press(kEnter);
  w.accept();
  EXPECT_EQ(w.field(), 2);
}

TEST_F(WindowTest, AClickInTheFieldBeingEditedMovesItsCursor) {
  std::string memo = "first\nsecond";
  // clang-format off
  Window w(WindowDesc{.rows = 7, .cols = 20, .row = 3, .col = 5, .colour = 0x4F,
                      .elements = {Entry{2, 2, a}, TextBox{3, 2, 3, 10, &memo, 5}}});
  // clang-format on
  console.type("abc");
  console.click(4, 7);  // on b
  console.type("x");
  console.click(4, 14);  // past the text's end: after it
  console.type("!");
  console.click(6, 8);  // on to the text box: its second line, its third column
  console.type("X");
  console.press(kTab);
  w.accept();
  EXPECT_EQ(w.field(), 1);
  w.accept();
  EXPECT_EQ(w.field(), 2);
  console.type("y");
  console.click(4, 8);  // back to the entry field, on the b of "axbc!"
  console.type("z");
  console.press(kTab);
  w.accept();
  EXPECT_EQ(a.clip(), "axzbc!");
  EXPECT_EQ(memo, "first\nseXcond");
}

TEST_F(WindowTest, APauseAndAWindowWithoutFieldsTakeAKeyNotAClick) {
  Window w(
      WindowDesc{.rows = 5, .cols = 20, .row = 3, .col = 5, .colour = 0x4F, .elements = {Sentinel{1, 1}, Pause{2, 2}}});
  w.select(2);
  console.doubleClick(4, 6);
  console.wheelDown(4, 6);
  console.press('k');
  w.accept();
  EXPECT_EQ(keycode(), 'k');
  Window bare(WindowDesc{.rows = 3, .cols = 10, .colour = 0x4F});
  console.click(1, 1);
  console.press('m');
  bare.accept();
  EXPECT_EQ(keycode(), 'm');
  EXPECT_TRUE(console.exhausted());
}

TEST_F(WindowTest, ScrollAndBlankKeepTheColoursOfTheArea) {
  Window w(kBox);
  show(2, 2, "11");
  show(3, 2, "22");
  scrollArea(2, 2, 3, 2, 1);
  EXPECT_EQ(screen().at(4, 6).ch, '2');
  EXPECT_EQ(screen().at(4, 6).attr, 0x70);
  EXPECT_EQ(screen().at(6, 6).ch, ' ');
  setColour(0, 7);
  blank(2, 2, 1, 2);
  EXPECT_EQ(screen().at(4, 6).attr, 0x70);
  colourOff();
  show(4, 2, "zz");
  EXPECT_EQ(screen().at(6, 6).attr, 0x70);
}

// An area that runs past the screen's edges: what lies outside reads as blanks and takes nothing.
TEST_F(WindowTest, ScrollOverTheScreensEdgeMovesOnlyWhatIsOnIt) {
  Window w(WindowDesc{.rows = 25, .cols = 80, .colour = 0x07});
  displayText(24, 78, "abc");
  displayText(25, 78, "xyz");
  scrollArea(24, 78, 3, 5, 1);
  EXPECT_EQ(screen().row(24).substr(77), "xyz");
  EXPECT_EQ(screen().row(25).substr(77), "   ");
  displayText(25, 76, "12345");
  scrollArea(24, 78, 3, 5, -1);
  EXPECT_EQ(screen().row(24).substr(75), "     ");
  EXPECT_EQ(screen().row(25).substr(75), "12xyz");
}

}  // namespace
}  // namespace kx
