#pragma once
// The state that the parts of CursesConsole share (internal to the terminal wing): its opening
// and closing (curses_console.cpp), the keys (curses_input.cpp), the drawing (curses_output.cpp)
// and the hand-over of the terminal to a child program (curses_hand_over.cpp).
#define NCURSES_NOMACROS
#include <ncurses.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/terminal/curses_console.h"
#include "runtime/terminal/key_decoder.h"
#include "runtime/terminal/terminal_colours.h"

namespace kx {

namespace curses {

// The signal flag is the process's, as the curses screen is: only one console lives at a time.
extern volatile std::sig_atomic_t gSignal;
// Ctrl+Z or SIGTSTP asked for a stop, SIGCONT said the program goes on: the key wait acts on them.
extern volatile std::sig_atomic_t gSuspend, gContinued;

// A terminal of one row less than the screen shows it through a view of 24 rows.
constexpr int kViewRows = kScreenRows - 1;

// Whether the terminal description has the string capability, and not empty.
bool capability(const char* name);
// A capability's string without its padding ($<50>), which no terminal of today needs.
std::string withoutPadding(const char* cap);

// How a code page 437 byte is drawn: a character of the terminal's own set, with A_ALTCHARSET for
// one of its line-drawing set.
struct Glyph {
  wchar_t ch = L' ';
  unsigned attrs = 0;  // attr_t bits
};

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
  bool utf8 = true;                       // the terminal speaks UTF-8, as the locale says
  std::array<curses::Glyph, 256> glyphs;  // how each byte is drawn there
  // By colour and byte: look(). Pages of it that no colour in use reaches are never touched.
  std::unique_ptr<cchar_t[]> looks{new cchar_t[1 << 16]};
  std::bitset<1 << 16> looked;
  std::vector<cchar_t> run;      // a row's changed cells, drawn at once
  struct sigaction onTstp = {};  // the console's own handler of SIGTSTP
  bool overChild = false;        // askOverChild() waits for its key

  bool writable = false;                    // writeChanges() can draw on this terminal
  bool behindCurses = false;                // it wrote what curses does not know of
  std::string sgr0;                         // the attributes back to curses' normal
  std::array<std::string, 256> sgrOf;       // by PC attribute, from normal
  std::array<std::string, 256> glyphBytes;  // by code page 437 byte, in UTF-8
  std::vector<std::string> moves;           // the cursor's move to each cell, made as needed
  int movesRows = 0, movesCols = 0;         // the terminal's size that `moves` is for
  std::string frame;                        // what one present sends
  Screen last;                              // the screen as last presented
  View view;                                // how it was drawn
  bool drawn = false;                       // the terminal shows `last` cell for cell
  bool noticeShown = false;                 // the terminal is too small and says so
  int cursorShown = -1;                     // curs_set state as last set; -1 unknown
  bool mouseOn = false;                     // the terminal reports the mouse
  struct Ahead {
    int key;
    MouseEvent mouse;  // when key is kMouse
  };
  std::deque<Ahead> ahead;  // the look-ahead: keys read but not yet taken, oldest first
  MouseEvent mouse;         // the event of the last kMouse taken
  MouseEvent decodedMouse;  // the event of the kMouse that decode() gave last
  std::deque<Raw> pushed;   // reads a parser took one too far, next first
  // The terminal's keys all read as whole escape sequences (ownKeysFit()): the input is read a
  // burst at a time into `input` and put together here, where curses would poll and read once
  // for each byte.
  bool ownReads = false;
  std::deque<Raw> input;        // bytes read and not yet taken, oldest first
  bool refreshPending = false;  // curses has drawing that the next wait must send
  DoubleClicks clicks;

  ~Impl() { close(); }

  // curses_console.cpp
  void open(std::FILE* in, std::FILE* out, const char* terminalType);
  void close();
  void setMouse(bool on);
  void writeToTerminal(const char* bytes);
  void chooseGlyphs();
  // endwin(), and a terminal without an alternate screen left cleared: the terminal as the shell
  // had it.
  void leaveScreen();
  // Ctrl+Z: the terminal given back as on exit, the job stopped as the shell's Ctrl+Z stops it,
  // and once it goes on the terminal taken again and the whole screen drawn. Where no shell could
  // bring the program back (it leads its session's process group), only the bell rings.
  void suspend();
  // After a SIGCONT that no suspend() of ours asked for (SIGSTOP and a shell's fg): KX Shell's
  // modes again, and the whole screen.
  void afterContinue();
  // What a key wait does first: throws Terminated for a stop signal, suspends on Ctrl+Z or
  // SIGTSTP, draws everything again after SIGCONT.
  void attend();

  // curses_hand_over.cpp. After a child program: KX Shell's terminal modes again, whatever the
  // child left set.
  void resumeAfterChild();
  // The modes that another program may have left set (scroll region, origin, character sets,
  // attributes, mouse, keypad) reset to KX Shell's.
  void resetModes();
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
  // A key, or the start of one, waits to be read.
  bool typedAhead() const;
  std::optional<Raw> readRaw(int ms);
  std::optional<Raw> readOwn(int ms, bool& quiet);
  bool ownKeysFit() const;
  void pushBack(const Raw& r) { pushed.push_front(r); }
  int nextKey(int ms);
  int decode(int ms);
  int interpret(const Raw& raw);
  int afterEsc();
  int utf8Char(int lead);
  int localeChar(int lead);
  int characterKey(char32_t ch);
  int c1Control(int control);
  int skipSequence(EscapeSequence seq, std::optional<Raw> introducer, std::string* spelled = nullptr);
  int mouseKey(const MouseReport& report);

  // curses_output.cpp
  bool fits() const { return LINES >= curses::kViewRows && COLS >= kScreenCols; }
  View viewFor(const Screen& screen) const;
  // Draws the screen: only the cells that changed while the terminal shows the last one.
  void show(const Screen& screen);
  void drawCell(int y, int x, const Cell& cell);
  // One row of the screen from terminal column `left` on: the cells that differ from `before`,
  // or all of them while the terminal does not show `last`.
  void drawRow(int y, int left, const Cell* now, const Cell* before);
  // How a cell is drawn (its glyph in its colours), made once for each byte and colour.
  const cchar_t& look(const Cell& cell);
  void showWithCurses(const Screen& screen, bool mayWait);
  // Curses told what the terminal shows, before it draws or leaves the screen itself.
  void catchUpCurses();
  // What writeChanges() sends, made once the colours and glyphs are chosen.
  void prepareWrites();
  const std::string& moveTo(int y, int x);
  // The cells that changed since `last`, written to the terminal without curses, which would work
  // out the cheapest cursor moves and attribute changes anew at each refresh. False where curses
  // must draw: the cursor shown or hidden, the terminal's last cell.
  bool writeChanges(const Screen& screen);
  std::string_view glyphOf(const Cell& cell) const;  // what writeChanges() sends for the cell
  void showSizeNotice();
  void redrawAll();  // after a resize or Ctrl+L: everything again, or the notice
};

}  // namespace kx
