#include "runtime/terminal/curses_console_impl.h"

#include <string>

// The terminal handed to a child program and taken back: modes given back, the launch screen left
// in view, the modes that a child may have changed reset afterwards, keys typed meanwhile dropped.
namespace kx {

void CursesConsole::handOver() {
  Impl& m = *impl_;
  // What the child writes starts at the screen's top left, over the launch screen; the cursor stays
  // as the screen has it (a child that wants one shows its own).
  wmove(stdscr, m.screenTop(), m.screenLeft());
  wrefresh(stdscr);
  m.setMouse(false);
  // The child expects the keypad as a shell leaves it. endwin() would also leave the alternate
  // screen and hide the launch screen, so only the modes are given back.
  keypad(stdscr, FALSE);
  def_prog_mode();
  reset_shell_mode();
}

// Drops the keys typed while the child ran, too.
void CursesConsole::Impl::resumeAfterChild() {
  reset_prog_mode();
  // A scroll region or origin mode would squeeze every later screen into the region, a shifted
  // character set turns text into line drawing, autowrap off and insert mode garble the drawing.
  // No terminfo capability resets the origin mode; these are the ECMA-48 and DEC private modes
  // every terminal emulator of today speaks.
  const char* csr = tigetstr("csr");
  const char* region = csr != nullptr && csr != reinterpret_cast<const char*>(-1) ? tiparm(csr, 0, LINES - 1) : nullptr;
  std::string reset = region != nullptr ? region : "\033[r";
  reset +=
      "\033[?6l"    // origin mode off
      "\033[?7h"    // autowrap on
      "\033[4l"     // insert mode off
      "\017\033(B"  // G0 active, and it is ASCII
      "\033[m"      // no character attributes
      // mouse tracking of every kind off: the reports would arrive as typed text
      "\033[?1000l\033[?1002l\033[?1003l\033[?1005l\033[?1006l\033[?1015l";
  // Straight to the terminal: curses has nothing of its own waiting to go out here.
  std::fputs(reset.c_str(), out);
  std::fflush(out);
  keypad(stdscr, TRUE);  // sends the keypad's transmit mode again
  flushinp();
  ahead.clear();
  pushed.clear();
}

int CursesConsole::askOverChild(std::string_view line, Attr attr) {
  Impl& m = *impl_;
  m.resumeAfterChild();
  // The bottom row of the screen as it stands on the terminal, or the terminal's last row.
  const int left = m.screenLeft();
  const int row = std::min(LINES, m.screenTop() + kScreenRows) - 1;
  for (int c = 0; c < kScreenCols && left + c < COLS; ++c) {
    Cell cell{c < static_cast<int>(line.size()) ? static_cast<std::uint8_t>(line[c]) : std::uint8_t(' '), attr};
    m.drawCell(row, left + c, cell);
  }
  // Curses believes the row still shows the launch screen: have it send every cell.
  wredrawln(stdscr, row, 1);
  curs_set(0);
  m.cursorShown = 0;
  wrefresh(stdscr);
  return readKey();
}

void CursesConsole::takeBack(const Screen& screen) {
  Impl& m = *impl_;
  m.resumeAfterChild();
  // What the child wrote is on the terminal, unknown to curses: paint every cell again.
  clearok(curscr, TRUE);
  m.drawn = false;
  m.cursorShown = -1;
  m.show(screen);
}

}  // namespace kx
