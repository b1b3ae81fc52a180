#define NCURSES_NOMACROS
#include "runtime/terminal/curses_console.h"

#include <langinfo.h>
#include <ncurses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// Every signal whose default ends the process. ncurses restores the terminal on SIGINT and SIGTERM
// only, and then exits behind the program's back; with these caught, every stop leaves through the
// key wait and the destructor. Left at their default: the faults that a debugger and the sanitizers
// must see (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT).
std::vector<int> stopSignals() {
  std::vector<int> s = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1,
                        SIGUSR2, SIGVTALRM, SIGPROF, SIGIO,   SIGXCPU, SIGXFSZ};
#ifdef SIGPWR
  s.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
  s.push_back(SIGSTKFLT);
#endif
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) s.push_back(sig);
  return s;
}

// The key wait wakes this often to look at the signal flag.
constexpr int kWakeMs = 100;

using SteadyClock = std::chrono::steady_clock;

SteadyClock::time_point deadlineInMs(long ms) { return SteadyClock::now() + std::chrono::milliseconds(std::max(0L, ms)); }
SteadyClock::time_point deadlineIn(long hundredths) { return deadlineInMs(std::max(0L, hundredths) * 10); }

// What is left of the time until the deadline, at most one wake-up's worth. Rounded up: a wait of
// a millisecond or two must not end at once.
int msUntil(SteadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, kWakeMs));
}

// A terminal of one row less than the screen shows it through a view of 24 rows.
constexpr int kViewRows = kScreenRows - 1;

// xterm's mouse modes, which tmux and most terminals share: report presses, releases and the
// wheel (1000), in the SGR form (1006), whose numbers have no upper limit and stay ASCII.
constexpr const char* kMouseOn = "\033[?1000h\033[?1006h";
constexpr const char* kMouseOff = "\033[?1006l\033[?1000l";

void useUtf8Locale() {
  std::setlocale(LC_ALL, "");
  // A bare shell or CI often has no LANG: without a UTF-8 character set curses cannot draw the
  // frames.
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  // Numbers are written the same way whatever the user's locale.
  std::setlocale(LC_NUMERIC, "C");
}

bool capability(const char* name) {
  const char* s = tigetstr(name);
  return s != nullptr && s != reinterpret_cast<const char*>(-1) && *s != '\0';
}

long nowMs() {
  using namespace std::chrono;
  return static_cast<long>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A capability's string without its padding ($<50>), which no terminal of today needs.
std::string withoutPadding(const char* cap) {
  std::string s = cap;
  for (std::size_t at; (at = s.find("$<")) != std::string::npos;) {
    std::size_t end = s.find('>', at);
    if (end == std::string::npos) break;
    s.erase(at, end - at + 1);
  }
  return s;
}

// Lines of the notice, each broken at blanks to fit the width.
std::vector<std::string> wrapped(const std::vector<std::string>& paragraphs, int width) {
  std::vector<std::string> lines;
  for (const std::string& p : paragraphs) {
    std::string rest = p;
    while (static_cast<int>(rest.size()) > width && width > 0) {
      std::size_t cut = rest.rfind(' ', static_cast<std::size_t>(width));
      if (cut == std::string::npos || cut == 0) cut = static_cast<std::size_t>(width);
      lines.push_back(rest.substr(0, cut));
      rest = rest.substr(cut + (rest[cut] == ' ' ? 1 : 0));
    }
    lines.push_back(rest);
  }
  return lines;
}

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

}  // namespace

struct CursesConsole::Impl {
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
  std::deque<Ahead> ahead;   // the look-ahead: keys read but not yet taken, oldest first
  MouseEvent mouse;          // the event of the last kMouse taken
  MouseEvent decodedMouse;   // the event of the kMouse that decode() gave last
  std::deque<Raw> pushed;    // reads a parser took one too far, next first
  DoubleClicks clicks;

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
  void stop(int signal) {
    gSignal = signal;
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
  void setMouse(bool on);
  void writeToTerminal(const char* bytes);

  bool fits() const { return LINES >= kViewRows && COLS >= kScreenCols; }
  View viewFor(const Screen& screen) const;
  // Draws the screen: only the cells that changed while the terminal shows the last one.
  void show(const Screen& screen);
  void drawCell(int y, int x, const Cell& cell);
  void showSizeNotice();
  void redrawAll();  // after a resize or Ctrl+L: everything again, or the notice
};

void CursesConsole::Impl::open(std::FILE* in, std::FILE* outFile, const char* terminalType) {
  if (gConsoleLive) throw std::logic_error("a CursesConsole is already open");
  useUtf8Locale();

  gSignal = 0;
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a signal should cut the key wait short.
  signals = stopSignals();
  oldActions.resize(signals.size());
  for (std::size_t i = 0; i < signals.size(); ++i) sigaction(signals[i], &action, &oldActions[i]);

  const char* type = terminalType ? terminalType : std::getenv("TERM");
  if (type == nullptr || *type == '\0') throw std::runtime_error("TERM is not set");
  term = newterm(type, outFile, in);
  if (term == nullptr)
    throw std::runtime_error(std::string("cannot use the terminal type '") + type + "'");
  gConsoleLive = true;
  out = outFile;
  inFd = fileno(in);
  // A terminal that cannot place the cursor (dumb, emacs's shell buffer) would show nonsense.
  if (!capability("cup"))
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
    setMouse(false);
    endwin();
    // Without an alternate screen (linux, vt100) the last screen would stay behind, and move up
    // a row with the shell's next line: leave the terminal cleared, the cursor at its top.
    if (!capability("smcup") && capability("clear"))
      writeToTerminal(withoutPadding(tigetstr("clear")).c_str());
    delscreen(term);
    term = nullptr;
    gConsoleLive = false;
  }
  for (std::size_t i = 0; i < signals.size(); ++i) sigaction(signals[i], &oldActions[i], nullptr);
  signals.clear();
}

void CursesConsole::Impl::writeToTerminal(const char* bytes) {
  std::fputs(bytes, out);
  std::fflush(out);
}

void CursesConsole::Impl::setMouse(bool on) {
  if (on == mouseOn || (on && !options.mouse)) return;
  writeToTerminal(on ? kMouseOn : kMouseOff);
  mouseOn = on;
}

// A terminal closed without a SIGHUP reaching the program (its window shut while the shell
// ignores HUP): every read fails at once, for ever.
bool CursesConsole::Impl::inputGone() const {
  pollfd p{inFd, POLLIN, 0};
  if (poll(&p, 1, 0) != 1) return false;
  if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  // Readable with nothing to read is the end of the input.
  int waiting = 0;
  return (p.revents & POLLIN) != 0 && (ioctl(inFd, FIONREAD, &waiting) != 0 || waiting == 0);
}

// Bytes, not characters: curses stalls for good on a byte that is not UTF-8 (a Latin-1
// terminal's é, an X10 mouse report past column 95), so utf8() puts characters together.
std::optional<Raw> CursesConsole::Impl::readRaw(int ms) {
  if (!pushed.empty()) {
    Raw r = pushed.front();
    pushed.pop_front();
    return r;
  }
  wtimeout(stdscr, ms);
  int c = wgetch(stdscr);
  if (c == ERR) {
    // The terminal is gone: the program ends as on a hang-up.
    if (inputGone()) stop(SIGHUP);
    return std::nullopt;
  }
  return Raw{c >= KEY_MIN, c};
}

// The next key within `ms`, or 0 when none came. Behind the size notice no key acts, as the user
// cannot see what it would do; only Ctrl+C does, and ends the program.
int CursesConsole::Impl::nextKey(int ms) {
  int key = decode(ms);
  if (key == kNoKey || fits()) return key;
  if (key == kReject) stop(SIGINT);
  return kNoKey;
}

// The next key within `ms`, or 0 when none came. Reads that give no key (an unknown key, a
// character outside the code page, a resize, an escape sequence) do not end the wait early when
// more is waiting.
int CursesConsole::Impl::decode(int ms) {
  for (int wait = ms;; wait = 0) {
    std::optional<Raw> r = readRaw(wait);
    if (!r) return kNoKey;
    if (int key = interpret(*r)) return key;
  }
}

int CursesConsole::Impl::interpret(const Raw& raw) {
  if (raw.code) {
    if (raw.value == KEY_RESIZE) {
      redrawAll();
      return kNoKey;
    }
    return decoder->fromKeyCode(raw.value).key;
  }
  if (raw.value == 033) return afterEsc();
  if (raw.value == 0x0C) {
    // Ctrl+L: the whole screen again, over whatever else was written to the terminal.
    clearok(curscr, TRUE);
    redrawAll();
    return kNoKey;
  }
  if (raw.value >= 0x80) return utf8(raw.value);
  DecodedKey d = KeyDecoder::fromCharacter(static_cast<wint_t>(raw.value));
  if (d.bell) beep();
  return d.key;
}

// curses hands back Esc on its own when it waited out the Esc delay, and also when the bytes after
// it match no key it knows. In the second case they are a sequence the terminal description leaves
// out (Ctrl+Shift+arrows, F13, focus reports, the mouse ...): swallow it, so it does not arrive as
// Esc and a row of characters.
int CursesConsole::Impl::afterEsc() {
  std::optional<Raw> next = readRaw(0);
  if (!next) return kEsc;
  std::optional<EscapeSequence::Kind> kind;
  if (!next->code) kind = EscapeSequence::afterEsc(next->value);
  if (!kind) {
    // Esc followed at once by another key: both count (a paste, or a script typing fast).
    pushBack(*next);
    return kEsc;
  }
  // ESC O, ESC P ... with nothing after them are Alt and a letter: Esc, then the letter. ESC [ is
  // swallowed all the same.
  return skipSequence(EscapeSequence(*kind),
                      *kind == EscapeSequence::Kind::Csi ? std::nullopt : next);
}

// A byte of 0x80 or more starts a UTF-8 character; one that is not UTF-8 rings the bell.
int CursesConsole::Impl::utf8(int lead) {
  const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  const char32_t lowest[] = {0, 0x80, 0x800, 0x10000};
  char32_t ch = static_cast<char32_t>(lead & (0x3F >> more));
  bool valid = lead >= 0xC2 && lead <= 0xF4;
  for (int i = 0; valid && i < more; ++i) {
    std::optional<Raw> r = readRaw(escDelayMs);
    if (!r) {
      valid = false;
    } else if (r->code || (r->value & 0xC0) != 0x80) {
      pushBack(*r);  // a key of its own
      valid = false;
    } else {
      ch = (ch << 6) | static_cast<char32_t>(r->value & 0x3F);
    }
  }
  if (!valid || ch < lowest[more] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
    beep();
    return kNoKey;
  }
  // The 8-bit forms of CSI, SS3 and the strings, as a UTF-8 terminal sends them.
  if (auto kind = EscapeSequence::c1(ch)) return skipSequence(EscapeSequence(*kind), std::nullopt);
  DecodedKey d = KeyDecoder::fromCharacter(static_cast<wint_t>(ch));
  if (d.bell) beep();
  return d.key;
}

// Reads the rest of an escape sequence. A pause longer than the Esc delay ends it: right after
// the introducer, what was read is a key of its own (`introducer`, after an Esc); later, the
// sequence is dropped. Gives kMouse for a mouse report the program takes, else no key.
int CursesConsole::Impl::skipSequence(EscapeSequence seq, std::optional<Raw> introducer) {
  for (bool first = true;; first = false) {
    std::optional<Raw> r = readRaw(escDelayMs);
    if (!r || r->code) {
      if (r) pushBack(*r);
      if (first && introducer) {
        pushBack(*introducer);
        return kEsc;
      }
      return kNoKey;
    }
    switch (seq.take(r->value)) {
      case EscapeSequence::Step::More:
        continue;
      case EscapeSequence::Step::Outside:
        pushBack(*r);
        if (seq.endedByEsc()) pushBack(Raw{false, 033});
        return kNoKey;
      case EscapeSequence::Step::Done:
        if (auto report = seq.mouse()) return mouseKey(*report);
        return kNoKey;
    }
  }
}

// A mouse report as an event on the screen: none for a report the program does not act on, one
// outside the screen or behind the size notice, or any while the mouse is off (another program
// may have left the terminal reporting it).
int CursesConsole::Impl::mouseKey(const MouseReport& report) {
  std::optional<MouseEvent> e = mouseEventOf(report, clicks, nowMs());
  if (!e || !options.mouse || !fits() || noticeShown) return kNoKey;
  const int row = e->row - 1 - view.top + view.first;
  const int col = e->col - 1 - view.left + 1;
  if (row < view.first || row >= view.first + view.rows || col < 1 || col > kScreenCols)
    return kNoKey;
  e->row = row;
  e->col = col;
  decodedMouse = *e;
  return kMouse;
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
  const std::vector<std::string> lines = wrapped(
      {"KX Shell needs a terminal of at least " + std::to_string(kScreenCols) + " x " +
           std::to_string(kViewRows) + ".",
       "This one is " + std::to_string(COLS) + " x " + std::to_string(LINES) + ".", "",
       "Make it larger, or press Ctrl+C to quit."},
      COLS);
  const int count = static_cast<int>(lines.size());
  const int top = std::max(0, (LINES - count) / 2);
  for (int i = 0; i < count; ++i) {
    int width = static_cast<int>(lines[i].size());
    mvwaddnstr(stdscr, top + i, std::max(0, (COLS - width) / 2), lines[i].c_str(), COLS);
  }
  curs_set(0);
  cursorShown = 0;
  drawn = false;
  noticeShown = true;
}

// A larger terminal shows the screen centred. One of 24 rows shows rows 2-25 while the cursor, the
// highlight or a status line is on row 25, and rows 1-24 otherwise: every screen keeps what the
// user works on in view, and row 25 holds nothing else that must be seen.
View CursesConsole::Impl::viewFor(const Screen& screen) const {
  View v;
  v.left = (COLS - kScreenCols) / 2;
  if (LINES >= kScreenRows) {
    v.top = (LINES - kScreenRows) / 2;
    return v;
  }
  const bool lastRow = (screen.cursorVisible() && screen.cursorRow() >= kScreenRows) ||
                       screen.highlightRow() == kScreenRows || screen.statusLine();
  v.rows = kViewRows;
  v.first = lastRow ? 2 : 1;
  return v;
}

void CursesConsole::Impl::show(const Screen& screen) {
  // On with the first screen after the console opens or takes the terminal back.
  setMouse(true);
  if (!fits()) {
    last = screen;  // kept for when the terminal grows
    if (!noticeShown) showSizeNotice();
    wrefresh(stdscr);
    return;
  }
  const View v = viewFor(screen);
  if (!(v == view)) drawn = false;
  view = v;
  if (!drawn) werase(stdscr);  // the margins of a larger terminal, or the notice
  for (int r = v.first; r < v.first + v.rows; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      if (!drawn || !(screen.at(r, c) == last.at(r, c)))
        drawCell(v.top + r - v.first, v.left + c - 1, screen.at(r, c));
  last = screen;
  drawn = true;
  noticeShown = false;

  const int want = screen.cursorVisible() ? 1 : 0;
  if (want != cursorShown) {
    curs_set(want);
    cursorShown = want;
  }
  if (want) {
    int row = std::clamp(screen.cursorRow(), v.first, v.first + v.rows - 1);
    int col = std::clamp(screen.cursorCol(), 1, kScreenCols);
    wmove(stdscr, v.top + row - v.first, v.left + col - 1);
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
    if (!m.ahead.empty()) {
      const Impl::Ahead next = m.ahead.front();
      m.ahead.pop_front();
      m.mouse = next.mouse;
      return next.key;
    }
    if (int key = m.nextKey(kWakeMs)) {
      m.mouse = m.decodedMouse;
      return key;
    }
  }
}

int CursesConsole::peekKey() {
  Impl& m = *impl_;
  m.checkSignal();
  if (m.ahead.empty()) {
    if (int key = m.nextKey(0)) m.ahead.push_back({key, m.decodedMouse});
  }
  return m.ahead.empty() ? kNoKey : m.ahead.front().key;
}

void CursesConsole::waitForKey(long hundredths) {
  Impl& m = *impl_;
  const SteadyClock::time_point deadline = deadlineIn(hundredths);
  for (;;) {
    m.checkSignal();
    if (!m.ahead.empty()) return;
    const int ms = msUntil(deadline);
    if (int key = m.nextKey(ms)) m.ahead.push_back({key, m.decodedMouse});
    if (m.ahead.empty() && ms == 0) return;
  }
}

bool CursesConsole::awaitKey(int key, long hundredths) { return awaitKeyMs(key, std::max(0L, hundredths) * 10); }

bool CursesConsole::awaitKeyMs(int key, long ms) {
  Impl& m = *impl_;
  auto it = std::find_if(m.ahead.begin(), m.ahead.end(), [key](const Impl::Ahead& a) { return a.key == key; });
  if (it != m.ahead.end()) {
    m.ahead.erase(it);
    return true;
  }
  const SteadyClock::time_point deadline = deadlineInMs(ms);
  for (;;) {
    m.checkSignal();
    const int ms = msUntil(deadline);
    if (int got = m.nextKey(ms)) {
      if (got == key) return true;
      m.ahead.push_back({got, m.decodedMouse});
    } else if (ms == 0) {
      return false;
    }
  }
}

MouseEvent CursesConsole::mouse() const { return impl_->mouse; }

void CursesConsole::bell() { beep(); }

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
