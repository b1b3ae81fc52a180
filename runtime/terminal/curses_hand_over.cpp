#include "runtime/terminal/curses_console_impl.h"

#include <unistd.h>

#include <string>

// The terminal handed to a child program and taken back: modes given back, the launch screen left
// in view, the modes that a child may have changed reset afterwards, keys typed meanwhile dropped.
// And handed to the shell on Ctrl+Z, until its fg.
namespace kx {

using curses::capability;
using curses::withoutPadding;

namespace {

void setTstp(const struct sigaction& action) { sigaction(SIGTSTP, &action, nullptr); }

struct sigaction defaultAction() {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  return dfl;
}

// The job stops as the terminal's Ctrl+Z stops it: the whole process group (a script or make that
// started KX Shell stops with it, or the shell would wait on for them), with the default action.
// Returns once the shell's fg (a SIGCONT) lets it go on.
void stopTheJob() {
  struct sigaction ours = {};
  const struct sigaction dfl = defaultAction();
  sigaction(SIGTSTP, &dfl, &ours);
  kill(0, SIGTSTP);
  setTstp(ours);
}

// A process group that leads its session has no shell above it to stop for (the program of a tmux
// pane or an ssh command, setsid): the kernel would drop the stop, and the screen only flicker.
bool aShellCanBringItBack() { return getpgrp() != getsid(0); }

}  // namespace

void CursesConsole::Impl::suspend() {
  curses::gSuspend = 0;
  if (!options.stopJob && !aShellCanBringItBack()) {
    beep();
    return;
  }
  leaveScreen();
  if (options.stopJob)
    options.stopJob();
  else
    stopTheJob();
  curses::gContinued = 0;
  // The first refresh takes the terminal again (KX Shell's modes, the alternate screen); what a
  // program run meanwhile left set goes as after a report run, and everything is drawn anew.
  clearok(curscr, TRUE);
  wrefresh(stdscr);
  resetModes();
  clearok(curscr, TRUE);
  redrawAll();
}

void CursesConsole::Impl::afterContinue() {
  curses::gContinued = 0;
  // The shell had the terminal meanwhile, with its own modes.
  reset_prog_mode();
  resetModes();
  clearok(curscr, TRUE);
  redrawAll();
}

void CursesConsole::Impl::attend() {
  checkSignal();
  // While a child's last words are in view, a redraw would cover them: both wait for KX Shell's
  // own screen.
  if (overChild) return;
  if (curses::gSuspend != 0) suspend();
  if (curses::gContinued != 0) afterContinue();
}

void CursesConsole::handOver() {
  Impl& m = *impl_;
  m.catchUpCurses();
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
  // The terminal's Ctrl+Z now stops the child and KX Shell together, as the shell's job, and fg
  // lets both go on: KX Shell waits for the child as before.
  setTstp(defaultAction());
}

// Drops the keys typed while the child ran, too.
void CursesConsole::Impl::resumeAfterChild() {
  setTstp(onTstp);
  reset_prog_mode();
  resetModes();
  flushinp();
  ahead.clear();
  pushed.clear();
  input.clear();
  // A job stopped and let go on while the child ran: the screen is drawn by what follows.
  curses::gContinued = 0;
}

void CursesConsole::Impl::resetModes() {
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
  // G1 as the line drawing again, where the terminal's shift-out draws it (screen, tmux).
  if (capability("enacs")) reset += withoutPadding(tigetstr("enacs"));
  // Straight to the terminal: curses has nothing of its own waiting to go out here.
  std::fputs(reset.c_str(), out);
  std::fflush(out);
  keypad(stdscr, TRUE);  // sends the keypad's transmit mode again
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
  struct OverChild {
    bool& on;
    explicit OverChild(bool& flag) : on(flag) { on = true; }
    ~OverChild() { on = false; }
  } over(m.overChild);
  return readKey();
}

void CursesConsole::takeBack(const Screen& screen) {
  Impl& m = *impl_;
  // A child that left the alternate screen (ESC [?1049l) would leave KX Shell drawing on the
  // shell's own screen for the rest of the run, and its last screen behind at exit. The modes are
  // reset on the screen that KX Shell draws on.
  if (capability("smcup")) m.writeToTerminal(withoutPadding(tigetstr("smcup")).c_str());
  m.resumeAfterChild();
  // What the child wrote is on the terminal, unknown to curses: paint every cell again.
  clearok(curscr, TRUE);
  m.drawn = false;
  m.cursorShown = -1;
  m.show(screen);
}

}  // namespace kx
