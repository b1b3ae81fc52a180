// The real CursesConsole on a pseudo-terminal: bytes as terminals send them go in at the master
// side, key codes come out of the console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/terminal/curses_console.h"
#include "runtime/terminal/key_decoder.h"
#include "runtime/terminal/keys.h"

namespace kx {
namespace {

// A pseudo-terminal of 80 x 25 with a CursesConsole on its slave side. What the console writes is
// read off the master side all along (a full pty would block the console) and kept.
class PtyTerminal {
 public:
  explicit PtyTerminal(const char* type, int rows = 25, int cols = 80,
                       CursesConsole::Options options = {}) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("openpty failed");
    in_ = fdopen(slave_, "r");
    out_ = fdopen(dup(slave_), "w");
    drain_ = std::thread([this] {
      char buf[4096];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 10) != 1) continue;
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return;  // EIO once the slave side is closed
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
      }
    });
    try {
      console.emplace(in_, out_, type, options);
    } catch (...) {
      finish();
      throw;
    }
  }

  ~PtyTerminal() { finish(); }

  // Ends the console and waits until everything it wrote has been read.
  void finish() {
    if (in_ == nullptr) return;
    console.reset();
    std::fclose(in_);
    std::fclose(out_);
    in_ = out_ = nullptr;
    if (drain_.joinable()) drain_.join();
    if (master_ >= 0) close(master_);
  }

  // The terminal goes away as a closed window takes it, with no SIGHUP to the program: every read
  // on the console's side fails from now on.
  bool hungUp() const { return master_ < 0; }
  void hangUp() {
    stop_ = true;
    drain_.join();
    close(master_);
    master_ = -1;
    drain_ = std::thread();
  }

  void send(const std::string& bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  void resize(int rows, int cols) const {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ioctl(master_, TIOCSWINSZ, &size);
    kill(getpid(), SIGWINCH);  // the pty would tell only its own foreground process group
  }

  // The next key, or -1 when none comes within a second (so a lost key fails instead of hanging).
  int nextKey(long hundredths = 100) {
    console->waitForKey(hundredths);
    if (console->peekKey() == kNoKey) return -1;
    return console->readKey();
  }

  // The signal of the Terminated that readKey() throws; nothing when it gives a key.
  std::optional<int> stopOfReadKey() {
    try {
      console->readKey();
    } catch (const Terminated& e) {
      return e.signal;
    }
    return std::nullopt;
  }

  std::string output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  long bells() {
    std::string out = output();
    return std::count(out.begin(), out.end(), '\a');
  }
  // Waits up to a second for the count of bells to reach `n`.
  long bellsReaching(long n) {
    for (int i = 0; i < 100 && bells() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return bells();
  }
  // Waits up to a second for the text to appear in the output (after `from`, a length of it).
  bool shows(const std::string& text, std::size_t from = 0) {
    for (int i = 0; i < 100; ++i) {
      if (output().find(text, from) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::optional<CursesConsole> console;

 private:
  int master_ = -1, slave_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  std::thread drain_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::string output_;
};

struct KeyCase {
  const char* what;
  std::string bytes;
  std::vector<int> keys;
  bool bell = false;
};

std::string paste() {
  std::string s;
  for (int i = 0; i < 40; ++i) s += "Caf\xC3\xA9 " + std::to_string(i) + "\t";
  return s;
}

std::vector<int> pastedKeys() {
  std::vector<int> keys;
  for (int i = 0; i < 40; ++i) {
    for (char c : "Caf") {
      if (c) keys.push_back(c);
    }
    keys.push_back(0x82);
    keys.push_back(' ');
    for (char c : std::to_string(i)) keys.push_back(c);
    keys.push_back(kTab);
  }
  return keys;
}

std::string longCsi() {
  std::string s = "\033[";
  for (int i = 0; i < 100; ++i) s += "1;";
  return s + "31m";
}

const std::vector<KeyCase>& keyCases() {
  // clang-format off
  static const std::vector<KeyCase> cases = {
      {"Up, application mode", "\033OA", {kUp}},
      {"Up, normal mode", "\033[A", {kUp}},
      {"Down", "\033OB", {kDown}},
      {"Left", "\033[D", {kLeft}},
      {"Right", "\033OC", {kRight}},
      {"Esc alone", "\033", {kEsc}},
      {"Enter as CR", "\r", {kEnter}},
      {"Enter as LF", "\n", {kEnter}},
      {"Backspace as ^H", "\b", {kBackspace}},
      {"Backspace as DEL", "\x7F", {kBackspace}},
      {"F1", "\033OP", {kF1}},
      {"F4", "\033OS", {kF4}},
      {"F10", "\033[21~", {kAccept}},
      {"Ctrl+C", "\x03", {kReject}},
      {"Ctrl+S", "\x13", {kAccept}},
      {"Ctrl+PgUp", "\033[5;5~", {kFirstPage}},
      {"Ctrl+PgDn", "\033[6;5~", {kLastPage}},
      {"Ctrl+Home", "\033[1;5H", {kFirstPage}},
      {"Ctrl+End", "\033[1;5F", {kLastPage}},
      {"PgUp", "\033[5~", {kPgUp}},
      {"PgDn", "\033[6~", {kPgDn}},
      {"Ins", "\033[2~", {kIns}},
      {"Del", "\033[3~", {kDel}},
      {"Home, vt220", "\033[1~", {kHome}},
      {"Home, xterm", "\033OH", {kHome}},
      {"End, vt220", "\033[4~", {kEnd}},
      {"End, xterm", "\033OF", {kEnd}},
      {"Tab", "\t", {kTab}},
      {"Shift+Tab", "\033[Z", {kShiftTab}},
      {"e acute", "\xC3\xA9", {0x82}},
      {"box corner", "\xE2\x95\x94", {0xC9}},
      {"euro: not in the code page", "\xE2\x82\xAC", {}, true},
      {"Ctrl+Shift+Up: unknown", "\033[1;6A", {}},
      {"F20: unknown", "\033[34;2~", {}},
      {"Ctrl+A: unknown", "\x01", {}},
      {"Esc, then Up at once", "\033\033OA", {kEsc, kUp}},
      {"Esc, then a letter at once", "\033x", {kEsc, 'x'}},
      {"unknown sequence, then a letter", "\033[99~y", {'y'}},
      {"a paste", paste(), pastedKeys()},
      // Whatever the terminal sends on its own is swallowed whole, and never reaches a field.
      {"CSI of 200 parameter bytes", longCsi(), {}},
      {"8-bit CSI", "\xC2\x9B" "31m", {}},
      {"8-bit CSI, then a letter", "\xC2\x9B" "1;2Hq", {'q'}},
      {"SS3, unknown", "\033O5z", {}},
      {"8-bit SS3", "\xC2\x8F" "A", {}},
      {"OSC ended by BEL", "\033]0;a title \xC3\xA9\a", {}},
      {"OSC ended by ST", "\033]11;rgb:0000/0000/0000\033\\", {}},
      {"DCS ended by ST", "\033P1$r0m\033\\", {}},
      {"APC and PM", "\033_kitty\033\\\033^private\033\\", {}},
      {"8-bit OSC ended by 8-bit ST", "\xC2\x9D" "0;t\xC2\x9C", {}},
      {"a string of 2000 bytes", "\033]2;" + std::string(2000, 'x') + "\a", {}},
      {"a string cut short by Up: the key counts", "\033]2;cut\033[A", {kUp}},
      {"X10 mouse report: a press and its release", "\033[M !!\033[M#!!", {kMouse}},
      {"X10 mouse report past column 95 (not UTF-8)", "\033[M \xA0!", {}},
      {"Alt+O: Esc and the letter", "\033O", {kEsc, 'O'}},
      {"Alt+P: Esc and the letter", "\033P", {kEsc, 'P'}},
      {"Latin-1 e acute: not UTF-8", "\xE9", {}, true},
      {"a lone continuation byte", "\x9B", {}, true},
      {"Ctrl+L: drawn again, no key", "\x0C", {}},
  };
  // clang-format on
  return cases;
}

void checkKeys(const char* type) {
  PtyTerminal t(type);
  long bells = t.bells();
  for (const KeyCase& c : keyCases()) {
    SCOPED_TRACE(std::string(type) + ": " + c.what);
    t.send(c.bytes);
    std::vector<int> got;
    for (std::size_t i = 0; i < c.keys.size(); ++i) got.push_back(t.nextKey());
    EXPECT_EQ(got, c.keys);
    // A key sent after the case comes next: the case left nothing behind and lost nothing after.
    t.send("!");
    EXPECT_EQ(t.nextKey(), '!');
    if (c.bell) {
      EXPECT_EQ(t.bellsReaching(bells + 1), bells + 1);
      bells = t.bells();
    }
  }
  t.finish();
  EXPECT_EQ(t.bells(), bells) << "a bell rang for a case that should not ring it";
}

// xterm-256color names the Ctrl keys in its description (kPRV5 ...).
TEST(KeyDecoder, XtermKeys) { checkKeys("xterm-256color"); }
// screen lacks them: the console teaches curses xterm's sequences.
TEST(KeyDecoder, ScreenKeys) { checkKeys("screen"); }

TEST(CursesConsoleKeys, PeekKeepsTheKeyForReadKey) {
  PtyTerminal t("xterm-256color");
  EXPECT_EQ(t.console->peekKey(), kNoKey);
  t.send("ab");
  t.console->waitForKey(100);
  EXPECT_EQ(t.console->peekKey(), 'a');
  EXPECT_EQ(t.console->peekKey(), 'a');
  t.console->waitForKey(100);  // returns at once: a key waits
  EXPECT_EQ(t.console->readKey(), 'a');
  EXPECT_EQ(t.console->readKey(), 'b');
}

TEST(CursesConsoleKeys, AwaitKeyTakesOnlyItsKeyAndKeepsTheRestInOrder) {
  PtyTerminal t("xterm-256color");
  EXPECT_FALSE(t.console->awaitKey(kReject, 5));
  // Before the wait (one peeked already), and while it waits, behind and after the key it takes.
  t.send("a");
  t.console->waitForKey(100);
  EXPECT_EQ(t.console->peekKey(), 'a');
  t.send("b\x1b[B\x03" "c");
  EXPECT_TRUE(t.console->awaitKey(kReject, 100));
  EXPECT_FALSE(t.console->awaitKey(kReject, 5));
  EXPECT_EQ(t.nextKey(), 'a');
  EXPECT_EQ(t.nextKey(), 'b');
  EXPECT_EQ(t.nextKey(), kDown);
  EXPECT_EQ(t.nextKey(), 'c');
  EXPECT_EQ(t.nextKey(5), -1);
}

// The first tries of a wait for a busy file are milliseconds apart: no hundredth is waited.
TEST(CursesConsoleKeys, AnAwaitOfMillisecondsTakesItsKeyOrLetsThemPass) {
  PtyTerminal t("xterm-256color");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(t.console->awaitKeyMs(kReject, 3));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3));
  t.send("x\x03");
  t.console->waitForKey(100);
  EXPECT_TRUE(t.console->awaitKeyMs(kReject, 1));
  EXPECT_EQ(t.nextKey(), 'x');
}

TEST(CursesConsoleKeys, WaitForKeyReturnsWhenTheTimeHasPassed) {
  PtyTerminal t("xterm-256color");
  t.console->waitForKey(5);
  EXPECT_EQ(t.console->peekKey(), kNoKey);
}

// What ends a readKey() that waits while `stop` happens 30 ms into the wait: the signal of the
// Terminated it threw, or nothing. Should the wait not wake, a key ends it (SIGTERM on a terminal
// that is gone) and the test fails.
std::optional<int> stopOfWait(PtyTerminal& t, const std::function<void()>& stop) {
  std::promise<void> woke;
  std::thread stopper([&t, &stop, done = woke.get_future()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop();
    if (done.wait_for(std::chrono::seconds(2)) == std::future_status::ready) return;
    if (t.hungUp())
      kill(getpid(), SIGTERM);
    else
      t.send("x");
  });
  std::optional<int> caught = t.stopOfReadKey();
  woke.set_value();
  stopper.join();
  return caught;
}

TEST(CursesConsoleSignals, EverySignalThatWouldEndTheProgramEndsTheKeyWait) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ,
                  SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(sig);
    PtyTerminal t("xterm-256color");
    EXPECT_EQ(stopOfWait(t, [sig] { kill(getpid(), sig); }), sig);
    // The flag stays up: every later wait stops as well.
    EXPECT_THROW(t.console->peekKey(), Terminated);
  }
}

TEST(CursesConsoleSignals, TheFaultsADebuggerMustSeeKeepTheirHandlers) {
  const int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS};
  struct sigaction before[std::size(faults)] = {};
  for (std::size_t i = 0; i < std::size(faults); ++i) sigaction(faults[i], nullptr, &before[i]);
  PtyTerminal t("xterm-256color");
  for (std::size_t i = 0; i < std::size(faults); ++i) {
    struct sigaction now {};
    sigaction(faults[i], nullptr, &now);
    EXPECT_EQ(now.sa_handler, before[i].sa_handler) << faults[i];
  }
}

TEST(CursesConsoleSignals, ATerminalThatGoesAwayEndsTheKeyWaitAsAHangUp) {
  PtyTerminal t("xterm-256color");
  EXPECT_EQ(stopOfWait(t, [&t] { t.hangUp(); }), SIGHUP);
  EXPECT_THROW(t.console->peekKey(), Terminated);
}

TEST(CursesConsoleSignals, HandlersAreGivenBackAndTheFlagStartsClear) {
  struct sigaction before {};
  sigaction(SIGHUP, nullptr, &before);
  {
    PtyTerminal t("xterm-256color");
    kill(getpid(), SIGHUP);
    EXPECT_THROW(t.console->readKey(), Terminated);
  }
  struct sigaction after {};
  sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);

  PtyTerminal again("xterm-256color");
  again.send("k");
  EXPECT_EQ(again.nextKey(), 'k');
}

TEST(CursesConsoleOpening, ClearErrors) {
  {
    PtyTerminal t("xterm-256color");
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE* f = fdopen(slave, "r+");
    EXPECT_THROW(CursesConsole(f, f, "xterm-256color"), std::logic_error)
        << "two consoles at once";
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

struct MouseCase {
  const char* what;
  std::string bytes;
  std::vector<MouseEvent> events;
};

// The sequences that xterm and tmux send: SGR (1006) once asked for, X10 from older terminals
// or when a terminal does not know 1006.
const std::vector<MouseCase>& mouseCases() {
  using K = MouseEvent::Kind;
  // clang-format off
  static const std::vector<MouseCase> cases = {
      {"SGR: a click and its release", "\033[<0;10;5M\033[<0;10;5m", {{K::Click, 5, 10}}},
      {"SGR: a double click",
       "\033[<0;10;5M\033[<0;10;5m\033[<0;10;5M\033[<0;10;5m",
       {{K::Click, 5, 10}, {K::DoubleClick, 5, 10}}},
      {"SGR: two clicks on two cells", "\033[<0;10;5M\033[<0;11;5M",
       {{K::Click, 5, 10}, {K::Click, 5, 11}}},
      {"SGR: the wheel", "\033[<64;3;4M\033[<65;3;4M", {{K::WheelUp, 4, 3}, {K::WheelDown, 4, 3}}},
      {"SGR: Ctrl+click is a click", "\033[<16;80;25M", {{K::Click, 25, 80}}},
      {"SGR: the right and middle buttons, a drag, the wheel sideways",
       "\033[<2;3;4M\033[<1;3;4M\033[<32;3;5M\033[<66;3;4M", {}},
      {"SGR: outside the screen", "\033[<0;81;5M", {}},
      {"X10: a click and its release", "\033[M *%\033[M#*%", {{K::Click, 5, 10}}},
      {"X10: the wheel", "\033[M`##\033[Ma##", {{K::WheelUp, 3, 3}, {K::WheelDown, 3, 3}}},
  };
  // clang-format on
  return cases;
}

std::vector<MouseEvent> eventsOf(PtyTerminal& t, const std::string& bytes) {
  t.send(bytes + "!");
  std::vector<MouseEvent> events;
  while (t.nextKey() == kMouse) events.push_back(t.console->mouse());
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
      expectEvents(eventsOf(t, c.bytes), c.events);
      // A double click needs its first click just before: a case does not count on the last.
      std::this_thread::sleep_for(std::chrono::milliseconds(DoubleClicks::kIntervalMs + 10));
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
  EXPECT_TRUE(eventsOf(noMouse, "\033[<0;10;5M\033[M *%").empty())
      << "reports that come all the same are dropped";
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
  std::this_thread::sleep_for(std::chrono::milliseconds(DoubleClicks::kIntervalMs + 10));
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
