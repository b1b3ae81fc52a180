#pragma once
// The state that the parts of CursesConsole share (internal to the terminal wing): its opening
// and closing (curses_console.cpp), the keys (curses_input.cpp), the drawing (curses_output.cpp)
// and the hand-over of the terminal to a child program (curses_hand_over.cpp).
#define NCURSES_NOMACROS
#include <ncurses.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <deque>
#include <optional>
#include <vector>

#include "runtime/terminal/curses_console.h"
#include "runtime/terminal/key_decoder.h"
#include "runtime/terminal/terminal_colours.h"

namespace kx {

namespace curses {

// The signal flag is the process's, as the curses screen is: only one console lives at a time.
extern volatile std::sig_atomic_t gSignal;

// A terminal of one row less than the screen shows it through a view of 24 rows.
constexpr int kViewRows = kScreenRows - 1;

// Whether the terminal description has the string capability, and not empty.
bool capability(const char* name);

// One read from curses: a key code of keypad mode (KEY_...), or one byte of what the terminal sent.
struct Raw {
  bool code;
  int value;
};

// Which rows of the screen the terminal shows, and where: screen row `first` on terminal row
// `top`, column 1 on terminal column `left` (both from 0).
struct View {
  int top = 0, left = 0, first = 1, rows = kScreenRows;
  bool operator==(const View&) const = default;
};

}  // namespace curses

struct CursesConsole::Impl {
  using Raw = curses::Raw;
  using View = curses::View;

  Options options;
  SCREEN* term = nullptr;
  std::FILE* out = nullptr;
  int inFd = -1;
  std::vector<int> signals;
  std::vector<struct sigaction> oldActions;
  std::optional<KeyDecoder> decoder;
  std::optional<TerminalColours> colours;
  int escDelayMs = 25;

  Screen last;               // the screen as last presented
  View view;                 // how it was drawn
  bool drawn = false;        // the terminal shows `last` cell for cell
  bool noticeShown = false;  // the terminal is too small and says so
  int cursorShown = -1;      // curs_set state as last set; -1 unknown
  bool mouseOn = false;      // the terminal reports the mouse
  struct Ahead {
    int key;
    MouseEvent mouse;  // when key is kMouse
  };
  std::deque<Ahead> ahead;  // the look-ahead: keys read but not yet taken, oldest first
  MouseEvent mouse;         // the event of the last kMouse taken
  MouseEvent decodedMouse;  // the event of the kMouse that decode() gave last
  std::deque<Raw> pushed;   // reads a parser took one too far, next first
  DoubleClicks clicks;

  ~Impl() { close(); }

  // curses_console.cpp
  void open(std::FILE* in, std::FILE* out, const char* terminalType);
  void close();
  void setMouse(bool on);
  void writeToTerminal(const char* bytes);

  // curses_hand_over.cpp. After a child program: KX Shell's terminal modes again, whatever the
  // child left set.
  void resumeAfterChild();
  // The terminal's row and column of the screen's top left corner (from 0).
  int screenTop() const { return std::max(0, (LINES - kScreenRows) / 2); }
  int screenLeft() const { return std::max(0, (COLS - kScreenCols) / 2); }

  // curses_input.cpp
  void checkSignal() const {
    if (curses::gSignal != 0) throw Terminated{static_cast<int>(curses::gSignal)};
  }
  void stop(int signal) {
    curses::gSignal = signal;
    checkSignal();
  }
  bool inputGone() const;
  std::optional<Raw> readRaw(int ms);
  void pushBack(const Raw& r) { pushed.push_front(r); }
  int nextKey(int ms);
  int decode(int ms);
  int interpret(const Raw& raw);
  int afterEsc();
  int utf8(int lead);
  int skipSequence(EscapeSequence seq, std::optional<Raw> introducer);
  int mouseKey(const MouseReport& report);

  // curses_output.cpp
  bool fits() const { return LINES >= curses::kViewRows && COLS >= kScreenCols; }
  View viewFor(const Screen& screen) const;
  // Draws the screen: only the cells that changed while the terminal shows the last one.
  void show(const Screen& screen);
  void drawCell(int y, int x, const Cell& cell);
  void showSizeNotice();
  void redrawAll();  // after a resize or Ctrl+L: everything again, or the notice
};

}  // namespace kx
