// The mouse on the real CursesConsole: reports as terminals send them become events on the
// screen, a double click is told from two clicks, and the terminal reports the mouse only while
// the console has it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/terminal/key_decoder.h"
#include "runtime/terminal/keys.h"
#include "tests/testing/pty_terminal.h"

namespace kx {
namespace {

using testing::PtyTerminal;

struct MouseCase {
  const char* what;
  std::string bytes;
  std::vector<MouseEvent> events;
};

// The sequences that xterm and tmux send: SGR (1006) once asked for, X10 from older terminals
// or when a terminal does not know 1006.
const std::vector<MouseCase>& mouseCases() {
  using K = MouseEvent::Kind;
  static const std::vector<MouseCase> cases = {
      {"SGR: a click and its release", "\033[<0;10;5M\033[<0;10;5m", {{K::Click, 5, 10}}},
      {"SGR: a double click",
       "\033[<0;10;5M\033[<0;10;5m\033[<0;10;5M\033[<0;10;5m",
       {{K::Click, 5, 10}, {K::DoubleClick, 5, 10}}},
      {"SGR: two clicks on two cells", "\033[<0;10;5M\033[<0;11;5M", {{K::Click, 5, 10}, {K::Click, 5, 11}}},
      {"SGR: the wheel", "\033[<64;3;4M\033[<65;3;4M", {{K::WheelUp, 4, 3}, {K::WheelDown, 4, 3}}},
      {"SGR: Ctrl+click is a click", "\033[<16;80;25M", {{K::Click, 25, 80}}},
      {"SGR: the right and middle buttons, a drag, the wheel sideways",
       "\033[<2;3;4M\033[<1;3;4M\033[<32;3;5M\033[<66;3;4M",
       {}},
      {"SGR: outside the screen", "\033[<0;81;5M", {}},
      {"X10: a click and its release", "\033[M *%\033[M#*%", {{K::Click, 5, 10}}},
      {"X10: the wheel", "\033[M`##\033[Ma##", {{K::WheelUp, 3, 3}, {K::WheelDown, 3, 3}}},
  };
  return cases;
}

// A left press off the screen: it gives no event, and no click before it can make a double click
// with one after it (the two presses of a double click are on one cell). Cases that follow one
// another on one terminal start from it instead of sleeping past the double-click time.
void forgetTheLastClick(PtyTerminal& t) { t.send("\033[<0;200;1M"); }

std::vector<MouseEvent> eventsOf(PtyTerminal& t, const std::string& bytes) {
  t.send(bytes + "!");
  std::vector<MouseEvent> events;
  for (int key; (key = t.nextKey()) == kMouse;) events.push_back(t.console->mouse());
  return events;
}

void expectEvents(const std::vector<MouseEvent>& got, const std::vector<MouseEvent>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << i;
    EXPECT_EQ(got[i].row, want[i].row) << i;
    EXPECT_EQ(got[i].col, want[i].col) << i;
  }
}

TEST(CursesConsoleMouse, ReportsBecomeEventsOnTheScreen) {
  for (const char* type : {"xterm-256color", "tmux-256color", "screen"}) {
    PtyTerminal t(type);
    t.console->present(Screen());
    for (const MouseCase& c : mouseCases()) {
      SCOPED_TRACE(std::string(type) + ": " + c.what);
      forgetTheLastClick(t);
      expectEvents(eventsOf(t, c.bytes), c.events);
    }
  }
}

TEST(CursesConsoleMouse, TheTerminalReportsTheMouseWhileTheConsoleHasIt) {
  const std::string on = "\033[?1000h\033[?1006h", off = "\033[?1006l\033[?1000l";
  PtyTerminal t("xterm-256color");
  t.console->present(Screen());
  EXPECT_TRUE(t.shows(on));
  std::size_t before = t.output().size();
  t.console->handOver();
  EXPECT_TRUE(t.shows(off, before)) << "a child program gets no mouse reports";
  before = t.output().size();
  t.console->takeBack(Screen());
  EXPECT_TRUE(t.shows(on, before));
  before = t.output().size();
  t.finish();
  EXPECT_NE(t.output().find(off, before), std::string::npos);

  PtyTerminal noMouse("xterm-256color", 25, 80, {.mouse = false});
  noMouse.console->present(Screen());
  EXPECT_TRUE(eventsOf(noMouse, "\033[<0;10;5M\033[M *%").empty()) << "reports that come all the same are dropped";
  noMouse.finish();
  EXPECT_EQ(noMouse.output().find("\033[?1000h"), std::string::npos);
}

TEST(CursesConsoleMouse, EventsCountFromTheScreensCorner) {
  using K = MouseEvent::Kind;
  {
    PtyTerminal large("xterm-256color", 31, 100);
    large.console->present(Screen());
    // The screen stands centred: rows 4-28, columns 11-90 of the terminal.
    expectEvents(eventsOf(large, "\033[<0;11;4M\033[<64;90;28M\033[<0;10;4M\033[<0;11;3M"),
                 {{K::Click, 1, 1}, {K::WheelUp, 25, 80}});
  }

  PtyTerminal small("xterm-256color", 24, 80);
  Screen s;
  small.console->present(s);
  expectEvents(eventsOf(small, "\033[<0;1;1M"), {{K::Click, 1, 1}});
  s.cursorAt(25, 1);  // rows 2-25 in view
  small.console->present(s);
  forgetTheLastClick(small);
  expectEvents(eventsOf(small, "\033[<0;1;1M\033[<0;1;24M"), {{K::Click, 2, 1}, {K::Click, 25, 1}});
}

TEST(DoubleClicksTest, ASecondPressOnTheSameCellSoonAfter) {
  DoubleClicks d;
  EXPECT_FALSE(d.press(5, 10, 1000));
  EXPECT_TRUE(d.press(5, 10, 1000 + DoubleClicks::kIntervalMs));
  EXPECT_FALSE(d.press(5, 10, 1500)) << "a third press starts again";
  EXPECT_FALSE(d.press(5, 10, 1501 + DoubleClicks::kIntervalMs)) << "too late";
  EXPECT_FALSE(d.press(5, 11, 1600)) << "another cell";
  EXPECT_TRUE(d.press(5, 11, 1700));
}

}  // namespace
}  // namespace kx
