#define NCURSES_NOMACROS
#include "runtime/terminal/curses_console.h"

#include <langinfo.h>
#include <ncurses.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "runtime/terminal/cp437.h"
#include "runtime/terminal/key_decoder.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/terminal_colours.h"

namespace kx {

namespace {

// The signal flag and the curses screen are the process's, so only one console lives at a time.
volatile std::sig_atomic_t gSignal = 0;
bool gConsoleLive = false;

extern "C" void onStopSignal(int signal) { gSignal = signal; }

// ncurses restores the terminal on SIGINT and SIGTERM only, and then exits behind the program's
// back; with these caught, every stop leaves through the key wait and the destructor.
constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

// The key wait wakes this often to look at the signal flag.
constexpr int kWakeMs = 100;

void useUtf8Locale() {
  std::setlocale(LC_ALL, "");
  // A bare shell or CI often has no LANG: without a UTF-8 character set curses cannot draw the
  // frames.
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  // Numbers are written the same way whatever the user's locale.
  std::setlocale(LC_NUMERIC, "C");
}

// One read from curses: get_wch's status (OK or KEY_CODE_YES) and what it read.
struct Raw {
  int status;
  wint_t ch;
};

}  // namespace

struct CursesConsole::Impl {
  Options options;
  SCREEN* term = nullptr;
  std::FILE* out = nullptr;
  struct sigaction oldActions[kSignalCount] = {};
  bool signalsInstalled = false;
  std::optional<KeyDecoder> decoder;
  std::optional<TerminalColours> colours;
  int escDelayMs = 25;

  Screen last;               // the screen as last presented
  bool drawn = false;        // the terminal shows `last` cell for cell
  bool noticeShown = false;  // the terminal is too small and says so
  int cursorShown = -1;      // curs_set state as last set; -1 unknown
  std::optional<int> ahead;  // the look-ahead: a key read but not yet taken
  std::optional<Raw> pushed; // a read the Esc parser took one too far

  ~Impl() { close(); }

  void open(std::FILE* in, std::FILE* out, const char* terminalType);
  void close();
  // After a child program: KX Shell's terminal modes again, whatever the child left set.
  void resumeAfterChild();
  // The terminal's row and column of the screen's top left corner (from 0).
  int screenTop() const { return std::max(0, (LINES - kScreenRows) / 2); }
  int screenLeft() const { return std::max(0, (COLS - kScreenCols) / 2); }

  void checkSignal() const {
    if (gSignal != 0) throw Terminated{static_cast<int>(gSignal)};
  }
  std::optional<Raw> readRaw(int ms);
  int decode(int ms);
  int interpret(const Raw& raw);
  int afterEsc();
  void skipControlSequence();

  bool fits() const { return LINES >= kScreenRows && COLS >= kScreenCols; }
  // Draws the screen: only the cells that changed while the terminal shows the last one.
  void show(const Screen& screen);
  void drawCell(int y, int x, const Cell& cell);
  void showSizeNotice();
  void redrawAll();  // after a resize: everything again, or the notice
};

void CursesConsole::Impl::open(std::FILE* in, std::FILE* outFile, const char* terminalType) {
  if (gConsoleLive) throw std::logic_error("a CursesConsole is already open");
  useUtf8Locale();

  gSignal = 0;
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a signal should cut the key wait short.
  for (int i = 0; i < kSignalCount; ++i) sigaction(kStopSignals[i], &action, &oldActions[i]);
  signalsInstalled = true;

  const char* type = terminalType ? terminalType : std::getenv("TERM");
  if (type == nullptr || *type == '\0') throw std::runtime_error("TERM is not set");
  term = newterm(type, outFile, in);
  if (term == nullptr)
    throw std::runtime_error(std::string("cannot use the terminal type '") + type + "'");
  gConsoleLive = true;
  out = outFile;
  // A terminal that cannot place the cursor (dumb, emacs's shell buffer) would show nonsense.
  const char* cup = tigetstr("cup");
  if (cup == nullptr || cup == reinterpret_cast<const char*>(-1))
    throw std::runtime_error(std::string("the terminal type '") + type +
                             "' cannot place the cursor");

  raw();  // Ctrl+C and Ctrl+S arrive as keys, not as SIGINT and flow control
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  // ncurses waits a whole second after Esc to see whether a sequence follows.
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(escDelayMs);
  escDelayMs = std::max(1, get_escdelay());
  colours.emplace();
  decoder.emplace();
  curs_set(0);
  cursorShown = 0;
}

void CursesConsole::Impl::close() {
  if (term != nullptr) {
    endwin();
    delscreen(term);
    term = nullptr;
    gConsoleLive = false;
  }
  if (signalsInstalled) {
    for (int i = 0; i < kSignalCount; ++i) sigaction(kStopSignals[i], &oldActions[i], nullptr);
    signalsInstalled = false;
  }
}

std::optional<Raw> CursesConsole::Impl::readRaw(int ms) {
  if (pushed) {
    Raw r = *pushed;
    pushed.reset();
    return r;
  }
  wtimeout(stdscr, ms);
  wint_t ch = 0;
  int status = wget_wch(stdscr, &ch);
  if (status == ERR) return std::nullopt;
  return Raw{status, ch};
}

// The next key within `ms`, or 0 when none came. Reads that give no key (an unknown key, a
// character outside the code page, a resize) do not end the wait early when more is waiting.
int CursesConsole::Impl::decode(int ms) {
  for (int wait = ms;; wait = 0) {
    std::optional<Raw> r = readRaw(wait);
    if (!r) return kNoKey;
    if (int key = interpret(*r)) return key;
  }
}

int CursesConsole::Impl::interpret(const Raw& raw) {
  if (raw.status == KEY_CODE_YES) {
    if (raw.ch == KEY_RESIZE) {
      redrawAll();
      return kNoKey;
    }
    return decoder->fromKeyCode(static_cast<int>(raw.ch)).key;
  }
  if (raw.ch == 033) return afterEsc();
  DecodedKey d = KeyDecoder::fromCharacter(raw.ch);
  if (d.bell) beep();
  return d.key;
}

// curses hands back Esc on its own when it waited out the Esc delay, and also when the bytes after
// it match no key it knows. In the second case they are a sequence of a key the terminal
// description leaves out (Ctrl+Shift+arrows, F13, focus reports ...): swallow it, so it does not
// arrive as Esc and a row of characters.
int CursesConsole::Impl::afterEsc() {
  std::optional<Raw> next = readRaw(0);
  if (!next) return kEsc;
  if (next->status == OK && next->ch == '[') {
    skipControlSequence();
    return kNoKey;
  }
  // Esc followed at once by another key: both count (a paste, or a script typing fast).
  pushed = next;
  return kEsc;
}

// ECMA-48: parameter and intermediate bytes 0x20-0x3F, then one final byte 0x40-0x7E.
void CursesConsole::Impl::skipControlSequence() {
  for (int n = 0; n < 64; ++n) {
    std::optional<Raw> r = readRaw(escDelayMs);
    if (!r) return;
    if (r->status != OK || r->ch < 0x20 || r->ch > 0x7E) {
      pushed = r;  // not part of the sequence: a key of its own
      return;
    }
    if (r->ch >= 0x40) return;
  }
}

void CursesConsole::Impl::drawCell(int y, int x, const Cell& cell) {
  const TerminalColours::Look& look = colours->look(cell.attr);
  char32_t glyph = look.blank ? U' ' : cp437ToUnicode(cell.ch);
  wchar_t text[2] = {glyph == 0 ? L' ' : static_cast<wchar_t>(glyph), L'\0'};
  cchar_t cc;
  setcchar(&cc, text, look.attrs, look.pair, nullptr);
  // At the terminal's bottom right corner this reports an error (the cursor cannot move on), but
  // the cell is drawn.
  mvwadd_wch(stdscr, y, x, &cc);
}

void CursesConsole::Impl::showSizeNotice() {
  werase(stdscr);
  const std::string lines[] = {
      "KX Shell needs a terminal of " + std::to_string(kScreenCols) + " x " +
          std::to_string(kScreenRows) + ".",
      "This one is " + std::to_string(COLS) + " x " + std::to_string(LINES) + ".",
  };
  const int top = std::max(0, LINES / 2 - 1);
  for (int i = 0; i < 2; ++i) {
    int width = static_cast<int>(lines[i].size());
    mvwaddnstr(stdscr, top + i, std::max(0, (COLS - width) / 2), lines[i].c_str(), COLS);
  }
  curs_set(0);
  cursorShown = 0;
  drawn = false;
  noticeShown = true;
}

void CursesConsole::Impl::show(const Screen& screen) {
  if (!fits()) {
    last = screen;  // kept for when the terminal grows
    if (!noticeShown) showSizeNotice();
    wrefresh(stdscr);
    return;
  }
  const int top = (LINES - kScreenRows) / 2, left = (COLS - kScreenCols) / 2;
  if (!drawn) werase(stdscr);  // the margins of a larger terminal, or the notice
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      if (!drawn || !(screen.at(r, c) == last.at(r, c)))
        drawCell(top + r - 1, left + c - 1, screen.at(r, c));
  last = screen;
  drawn = true;
  noticeShown = false;

  const int want = screen.cursorVisible() ? 1 : 0;
  if (want != cursorShown) {
    curs_set(want);
    cursorShown = want;
  }
  if (want) {
    int row = std::clamp(screen.cursorRow(), 1, kScreenRows);
    int col = std::clamp(screen.cursorCol(), 1, kScreenCols);
    wmove(stdscr, top + row - 1, left + col - 1);
  }
  wrefresh(stdscr);
}

void CursesConsole::Impl::redrawAll() {
  drawn = false;
  noticeShown = false;
  cursorShown = -1;
  show(Screen(last));
}

CursesConsole::CursesConsole(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  if (!isatty(STDIN_FILENO)) throw std::runtime_error("standard input is not a terminal");
  if (!isatty(STDOUT_FILENO)) throw std::runtime_error("standard output is not a terminal");
  impl_->open(stdin, stdout, nullptr);
}

CursesConsole::CursesConsole(std::FILE* in, std::FILE* out, const char* terminalType, Options options)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->open(in, out, terminalType);
}

CursesConsole::~CursesConsole() = default;

void CursesConsole::present(const Screen& screen) { impl_->show(screen); }

int CursesConsole::readKey() {
  Impl& m = *impl_;
  for (;;) {
    m.checkSignal();
    if (m.ahead) {
      int key = *m.ahead;
      m.ahead.reset();
      return key;
    }
    if (int key = m.decode(kWakeMs)) return key;
  }
}

int CursesConsole::peekKey() {
  Impl& m = *impl_;
  m.checkSignal();
  if (!m.ahead) {
    if (int key = m.decode(0)) m.ahead = key;
  }
  return m.ahead.value_or(kNoKey);
}

void CursesConsole::waitForKey(long hundredths) {
  Impl& m = *impl_;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::max(0L, hundredths) * 10);
  for (;;) {
    m.checkSignal();
    if (m.ahead) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    int ms = static_cast<int>(std::clamp<long long>(left.count(), 0, kWakeMs));
    if (int key = m.decode(ms)) m.ahead = key;
    if (!m.ahead && ms == 0) return;
  }
}

void CursesConsole::bell() { beep(); }

void CursesConsole::handOver() {
  Impl& m = *impl_;
  // What the child writes starts at the screen's top left, over the launch screen; the cursor stays
  // as the screen has it (a child that wants one shows its own).
  wmove(stdscr, m.screenTop(), m.screenLeft());
  wrefresh(stdscr);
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
  reset += "\033[?6l"      // origin mode off
           "\033[?7h"      // autowrap on
           "\033[4l"       // insert mode off
           "\017\033(B"    // G0 active, and it is ASCII
           "\033[m"        // no character attributes
           // mouse tracking of every kind off: the reports would arrive as typed text
           "\033[?1000l\033[?1002l\033[?1003l\033[?1005l\033[?1006l\033[?1015l";
  // Straight to the terminal: curses has nothing of its own waiting to go out here.
  std::fputs(reset.c_str(), out);
  std::fflush(out);
  keypad(stdscr, TRUE);  // sends the keypad's transmit mode again
  flushinp();
  ahead.reset();
  pushed.reset();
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
