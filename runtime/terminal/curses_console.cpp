#include "runtime/terminal/curses_console_impl.h"

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

// The console's life: the terminal taken (locale, signals, curses modes) and given back.
namespace kx {

namespace curses {

volatile std::sig_atomic_t gSignal = 0;

bool capability(const char* name) {
  const char* s = tigetstr(name);
  return s != nullptr && s != reinterpret_cast<const char*>(-1) && *s != '\0';
}

}  // namespace curses

namespace {

using curses::capability;
using curses::gSignal;

// The curses screen is the process's, so only one console lives at a time.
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

}  // namespace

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
  if (term == nullptr) throw std::runtime_error(std::string("cannot use the terminal type '") + type + "'");
  gConsoleLive = true;
  out = outFile;
  inFd = fileno(in);
  // A terminal that cannot place the cursor (dumb, emacs's shell buffer) would show nonsense.
  if (!capability("cup"))
    throw std::runtime_error(std::string("the terminal type '") + type + "' cannot place the cursor");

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
    if (!capability("smcup") && capability("clear")) writeToTerminal(withoutPadding(tigetstr("clear")).c_str());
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

}  // namespace kx
