#include "runtime/terminal/curses_console_impl.h"

#include <langinfo.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <utility>

#include "runtime/terminal/cp437.h"

// The console's life: the terminal taken (locale, signals, curses modes) and given back.
namespace kx {

namespace curses {

volatile std::sig_atomic_t gSignal = 0;
volatile std::sig_atomic_t gSuspend = 0, gContinued = 0;

bool capability(const char* name) {
  const char* s = tigetstr(name);
  return s != nullptr && s != reinterpret_cast<const char*>(-1) && *s != '\0';
}

std::string withoutPadding(const char* cap) {
  std::string s = cap;
  for (std::size_t at; (at = s.find("$<")) != std::string::npos;) {
    std::size_t end = s.find('>', at);
    if (end == std::string::npos) break;
    s.erase(at, end - at + 1);
  }
  return s;
}

}  // namespace curses

namespace {

using curses::capability;
using curses::gSignal;
using curses::withoutPadding;

// The curses screen is the process's, so only one console lives at a time.
bool gConsoleLive = false;

extern "C" void onStopSignal(int signal) { gSignal = signal; }
extern "C" void onSuspendSignal(int) { curses::gSuspend = 1; }
extern "C" void onContinueSignal(int) { curses::gContinued = 1; }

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

// xterm's mouse modes, which tmux and most terminals share: report presses, releases and the
// wheel (1000), in the SGR form (1006), whose numbers have no upper limit and stay ASCII.
constexpr const char* kMouseOn = "\033[?1000h\033[?1006h";
constexpr const char* kMouseOff = "\033[?1006l\033[?1000l";

// Whether the locale names UTF-8 ("en_US.UTF-8", "C.utf8"), as the name a user set does even
// where that locale is not installed.
bool namesUtf8(const char* name) {
  std::string s = name;
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
}

bool utf8Codeset() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

// The user's locale, and whether the terminal speaks UTF-8. Where nothing names a locale (LANG
// unset in a bare shell or CI) or the name asks for UTF-8 that this machine lacks, the terminal is
// taken to be UTF-8 (C.UTF-8 for the character set): today's terminals are. A locale that the
// user set to another character set (C, POSIX, Latin-1) says the terminal is not UTF-8: writing
// UTF-8 there would garble every frame.
bool useLocale() {
  // A category named for a locale that is missing fails the whole call: take the character set
  // alone then.
  if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_CTYPE, "");
  // Numbers are written the same way whatever the user's locale.
  std::setlocale(LC_NUMERIC, "C");
  if (utf8Codeset()) return true;
  const char* name = nullptr;
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') {
      name = v;
      break;
    }
  }
  if (name == nullptr || namesUtf8(name)) std::setlocale(LC_CTYPE, "C.UTF-8");
  return utf8Codeset();
}

}  // namespace

void CursesConsole::Impl::open(std::FILE* in, std::FILE* outFile, const char* terminalType) {
  if (gConsoleLive) throw std::logic_error("a CursesConsole is already open");
  utf8 = useLocale();

  gSignal = 0;
  curses::gSuspend = 0;
  curses::gContinued = 0;
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a signal should cut the key wait short.
  signals = stopSignals();
  oldActions.resize(signals.size());
  for (std::size_t i = 0; i < signals.size(); ++i) sigaction(signals[i], &action, &oldActions[i]);
  // Before newterm(): curses would catch SIGTSTP itself, and do its work in the handler. These
  // come and go with every fg, so calls they cut short start again.
  onTstp.sa_handler = onSuspendSignal;
  onTstp.sa_flags = SA_RESTART;
  sigemptyset(&onTstp.sa_mask);
  struct sigaction onCont = onTstp;
  onCont.sa_handler = onContinueSignal;
  for (const auto& [sig, act] : {std::pair{SIGTSTP, &onTstp}, std::pair{SIGCONT, &onCont}}) {
    signals.push_back(sig);
    oldActions.emplace_back();
    sigaction(sig, act, &oldActions.back());
  }

  const char* type = terminalType ? terminalType : std::getenv("TERM");
  if (type == nullptr || *type == '\0') throw std::runtime_error("TERM is not set");
  term = newterm(type, outFile, in);
  if (term == nullptr) throw std::runtime_error(std::string("cannot use the terminal type '") + type + "'");
  gConsoleLive = true;
  out = outFile;
  inFd = fileno(in);
  // A terminal that cannot place the cursor (dumb, emacs's shell buffer) would show nonsense.
  if (!capability("cup"))
    throw std::runtime_error(std::string("the terminal type '") + type + "' cannot place the cursor");

  // Until curses has once been left and come back to, it sends what it has after every move of
  // the cursor (ncurses 6.4 takes its screen for not yet set up): a page is thirty writes to the
  // terminal instead of one. Once round, before the terminal's modes change, makes each refresh
  // one write.
  endwin();
  refresh();
  // The first screen painted whole, as it was before this round.
  clearok(curscr, TRUE);
  raw();  // Ctrl+C and Ctrl+S arrive as keys, not as SIGINT and flow control
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  // curses would look for type-ahead with a poll of the input several times a refresh; show()
  // looks once instead.
  typeahead(-1);
  // ncurses waits a whole second after Esc to see whether a sequence follows.
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(escDelayMs);
  escDelayMs = std::max(1, get_escdelay());
  colours.emplace();
  decoder.emplace();
  ownReads = ownKeysFit();
  chooseGlyphs();
  prepareWrites();
  curs_set(0);
  cursorShown = 0;
}

// On a UTF-8 terminal every glyph as itself. Elsewhere the glyph where the locale's character set
// has it (Latin-1 has é, ½ and °), else the terminal's line drawing where its description has the
// glyph, else an ASCII stand-in; never a byte the terminal would take for another character.
void CursesConsole::Impl::chooseGlyphs() {
  looked.reset();
  // The letters of the line drawing that the description says the terminal has: acsc pairs each
  // with what the terminal is sent for it. curses would draw the others as its own ASCII.
  std::string drawable;
  if (capability("acsc"))
    for (const char* p = tigetstr("acsc"); p[0] != '\0' && p[1] != '\0'; p += 2) drawable += p[0];
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const char32_t u = cp437ToUnicode(byte);
    curses::Glyph& g = glyphs[b];
    g = {u == 0 ? L' ' : static_cast<wchar_t>(u), 0};
    if (utf8) continue;
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    if (u >= 0x20 && std::wcrtomb(bytes, g.ch, &state) != static_cast<std::size_t>(-1) && wcwidth(g.ch) == 1) continue;
    const char letter = cp437ToLineDrawing(byte);
    const chtype line = letter != 0 && drawable.find(letter) != std::string::npos ? NCURSES_ACS(letter) : 0;
    if ((line & A_ALTCHARSET) != 0)
      g = {static_cast<wchar_t>(line & A_CHARTEXT), static_cast<unsigned>(A_ALTCHARSET)};
    else
      g = {static_cast<wchar_t>(cp437ToAscii(byte)), 0};
  }
}

void CursesConsole::Impl::leaveScreen() {
  catchUpCurses();
  setMouse(false);
  endwin();
  // Without an alternate screen (linux, vt100) the last screen would stay behind, and move up a
  // row with the shell's next line: leave the terminal cleared, the cursor at its top.
  if (!capability("smcup") && capability("clear")) writeToTerminal(withoutPadding(tigetstr("clear")).c_str());
}

void CursesConsole::Impl::close() {
  if (term != nullptr) {
    leaveScreen();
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

CursesConsole::CursesConsole(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (!isatty(STDIN_FILENO)) throw std::runtime_error("standard input is not a terminal");
  if (!isatty(STDOUT_FILENO)) throw std::runtime_error("standard output is not a terminal");
  impl_->open(stdin, stdout, nullptr);
}

CursesConsole::CursesConsole(std::FILE* in, std::FILE* out, const char* terminalType, Options options)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->open(in, out, terminalType);
}

CursesConsole::~CursesConsole() = default;

}  // namespace kx
