// The real CursesConsole's terminal: what it refuses to open on, and what it draws on a terminal
// too small, of 24 rows, told to draw again, or without an alternate screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "runtime/terminal/keys.h"
#include "tests/testing/pty_terminal.h"

namespace kx {
namespace {

using testing::PtyTerminal;

TEST(CursesConsoleOpening, ClearErrors) {
  {
    PtyTerminal t("xterm-256color");
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE* f = fdopen(slave, "r+");
    EXPECT_THROW(CursesConsole(f, f, "xterm-256color"), std::logic_error) << "two consoles at once";
    std::fclose(f);
    close(master);
  }
  struct {
    const char* type;
    const char* message;
  } refused[] = {
      {"no-such-terminal", "cannot use the terminal type 'no-such-terminal'"},
      {"dumb", "the terminal type 'dumb' cannot place the cursor"},
  };
  for (const auto& r : refused) {
    try {
      PtyTerminal t(r.type);
      ADD_FAILURE() << r.type << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
  }
  // The program's own terminal, with standard input not one.
  int saved = dup(STDIN_FILENO);
  int null = open("/dev/null", O_RDONLY);
  dup2(null, STDIN_FILENO);
  close(null);
  try {
    CursesConsole c;
    ADD_FAILURE() << "a console opened without a terminal";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "standard input is not a terminal");
  }
  dup2(saved, STDIN_FILENO);
  close(saved);
}

TEST(CursesConsoleScreen, SmallTerminalShowsTheSizesAndDrawsWhenItGrows) {
  PtyTerminal t("xterm-256color", 20, 60);
  Screen s;
  s.text(1, 1, "Kept while too small", 0x1E);
  t.console->present(s);
  EXPECT_TRUE(t.shows("KX Shell needs a terminal of at least 80 x 24."));
  EXPECT_TRUE(t.shows("This one is 60 x 20."));
  EXPECT_TRUE(t.shows("Make it larger, or press Ctrl+C to quit."));
  EXPECT_EQ(t.output().find("Kept while too small"), std::string::npos);

  t.resize(25, 80);
  t.console->waitForKey(20);  // the key wait sees the resize and gives no key for it
  EXPECT_EQ(t.console->peekKey(), kNoKey);
  EXPECT_TRUE(t.shows("Kept while too small"));
}

TEST(CursesConsoleScreen, NoKeyActsBehindTheSizeNoticeAndCtrlCEndsTheProgram) {
  PtyTerminal t("xterm-256color", 24, 79);
  t.console->present(Screen());
  ASSERT_TRUE(t.shows("This one is 79 x 24."));
  t.send("3\033[3~\r\033\033[<0;10;5M");
  EXPECT_EQ(t.nextKey(20), -1);
  t.send("j");
  EXPECT_EQ(t.nextKey(20), -1);
  t.resize(25, 80);
  EXPECT_EQ(t.nextKey(20), -1);  // the resize, and no key typed before it
  t.send("k");
  EXPECT_EQ(t.nextKey(), 'k');

  t.resize(20, 70);
  EXPECT_EQ(t.nextKey(20), -1);
  t.send("\x03");
  EXPECT_EQ(t.stopOfReadKey(), SIGINT);
}

// A terminal of 24 rows shows rows 1-24, or 2-25 while what the user works on is on row 25.
TEST(CursesConsoleScreen, TwentyFourRowsShowTheRowsThatMatter) {
  struct Case {
    const char* what;
    void (*set)(Screen&);
    bool row25;
  } cases[] = {
      {"nothing on row 25", [](Screen&) {}, false},
      {"the cursor on row 25", [](Screen& s) { s.cursorAt(25, 3); }, true},
      {"the cursor on row 24", [](Screen& s) { s.cursorAt(24, 3); }, false},
      {"the highlight on row 25", [](Screen& s) { s.setHighlightRow(25); }, true},
      {"a status line", [](Screen& s) { s.setStatusLine(true); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyTerminal t("xterm-256color", 24, 80);
    Screen s;
    s.text(1, 1, "On row one");
    s.text(25, 1, "On row twenty-five");
    c.set(s);
    t.console->present(s);
    EXPECT_TRUE(t.shows(c.row25 ? "On row twenty-five" : "On row one"));
    t.finish();
    EXPECT_EQ(t.output().find(c.row25 ? "On row one" : "On row twenty-five"), std::string::npos);
  }
}

TEST(CursesConsoleScreen, CtrlLDrawsEverythingAgain) {
  PtyTerminal t("xterm-256color");
  Screen s;
  s.text(3, 3, "Drawn twice");
  t.console->present(s);
  ASSERT_TRUE(t.shows("Drawn twice"));
  const std::size_t before = t.output().size();
  t.send("\x0C");
  EXPECT_EQ(t.nextKey(20), -1);
  EXPECT_TRUE(t.shows("\033[H\033[2J", before)) << "the terminal cleared first";
  EXPECT_TRUE(t.shows("Drawn twice", before));
}

TEST(CursesConsoleScreen, AScreenPresentedUnderTypeAheadIsDrawnByTheNextRead) {
  PtyTerminal t("xterm-256color");
  Screen s;
  s.text(1, 1, "First");
  t.console->present(s);
  ASSERT_TRUE(t.shows("First"));
  // A key that draws nothing (an unknown sequence) and then a real one: the screen of the key
  // before must reach the terminal all the same.
  t.send("\033[99~x");
  s.text(5, 5, "Presented while keys waited");
  t.console->present(s);
  EXPECT_EQ(t.nextKey(), 'x');
  EXPECT_TRUE(t.shows("Presented while keys waited"));
}

// Keys read in one burst: a screen curses drew and held for them (the cursor turned on, as a form
// does) reaches the terminal before the next of them, so that the cells written after it go onto
// the screen they were reckoned from.
TEST(CursesConsoleScreen, AScreenHeldForABurstOfKeysIsDrawnBeforeTheNextOfThem) {
  PtyTerminal t("xterm-256color");
  Screen s;
  s.text(1, 1, "List");
  t.console->present(s);
  ASSERT_TRUE(t.shows("List"));
  t.send("ab");
  EXPECT_EQ(t.nextKey(), 'a');
  s.text(5, 5, "Form");
  s.cursorAt(5, 5);
  t.console->present(s);
  EXPECT_EQ(t.nextKey(), 'b');
  s.text(7, 7, "Moved");
  t.console->present(s);
  EXPECT_TRUE(t.shows("Moved"));
  EXPECT_TRUE(t.shows("Form")) << "the screen drawn while the burst was read";
}

// After a present that went to the terminal cell by cell, curses draws the whole screen again
// from what was presented last, never from what it drew itself.
TEST(CursesConsoleScreen, EverythingDrawnAgainShowsTheLastScreen) {
  struct Case {
    const char* what;
    void (*event)(PtyTerminal&);
  } cases[] = {
      {"Ctrl+L",
       [](PtyTerminal& t) {
         t.send("\x0C");
         t.console->waitForKey(10);
       }},
      {"a larger terminal",
       [](PtyTerminal& t) {
         t.resize(30, 100);
         t.console->waitForKey(10);
       }},
      {"a smaller one and back",
       [](PtyTerminal& t) {
         t.resize(20, 60);
         t.console->waitForKey(10);
         t.resize(25, 80);
         t.console->waitForKey(10);
       }},
      // The launch screen stays in view for the child, as the last present left it.
      {"a hand-over to a child", [](PtyTerminal& t) { t.console->handOver(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyTerminal t("xterm-256color");
    Screen s;
    s.text(3, 3, "The first screen", 0x1E);
    t.console->present(s);
    ASSERT_TRUE(t.shows("The first screen"));
    s.text(3, 3, "A later screen  ", 0x4F);
    std::size_t from = t.output().size();
    t.console->present(s);
    ASSERT_TRUE(t.shows("A later screen", from));
    from = t.output().size();
    c.event(t);
    EXPECT_TRUE(t.shows("A later screen", from));
    EXPECT_EQ(t.output().find("The first screen", from), std::string::npos);
  }
}

TEST(CursesConsoleScreen, ATerminalWithoutAnAlternateScreenIsLeftCleared) {
  for (const char* type : {"linux", "vt100"}) {
    SCOPED_TRACE(type);
    PtyTerminal t(type);
    Screen s;
    s.text(1, 1, "The menu");
    t.console->present(s);
    ASSERT_TRUE(t.shows("The menu"));
    t.finish();
    const std::string out = t.output();
    const std::string clear = "\033[H\033[J";
    ASSERT_GE(out.size(), clear.size());
    EXPECT_EQ(out.substr(out.size() - clear.size()), clear);
  }
}

}  // namespace
}  // namespace kx
