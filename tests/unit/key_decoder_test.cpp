// The real CursesConsole on a pseudo-terminal: bytes as terminals send them go in at the master
// side, key codes come out of the console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/terminal/curses_console.h"
#include "runtime/terminal/keys.h"

namespace kx {
namespace {

// A pseudo-terminal of 80 x 25 with a CursesConsole on its slave side. What the console writes is
// read off the master side all along (a full pty would block the console) and kept.
class PtyTerminal {
 public:
  explicit PtyTerminal(const char* type, int rows = 25, int cols = 80) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("openpty failed");
    in_ = fdopen(slave_, "r");
    out_ = fdopen(dup(slave_), "w");
    drain_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return;  // EIO once the slave side is closed
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
      }
    });
    try {
      console.emplace(in_, out_, type);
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
    drain_.join();
    close(master_);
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
  int nextKey() {
    console->waitForKey(100);
    if (console->peekKey() == kNoKey) return -1;
    return console->readKey();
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
  // Waits up to a second for the text to appear in the output.
  bool shows(const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (output().find(text) != std::string::npos) return true;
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

const std::vector<KeyCase>& keyCases() {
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
  };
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

TEST(CursesConsoleKeys, WaitForKeyReturnsWhenTheTimeHasPassed) {
  PtyTerminal t("xterm-256color");
  t.console->waitForKey(5);
  EXPECT_EQ(t.console->peekKey(), kNoKey);
}

TEST(CursesConsoleSignals, EachStopSignalEndsTheKeyWait) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    PtyTerminal t("xterm-256color");
    // Sent while readKey waits; should the wait not wake, a key ends it and the test fails.
    std::promise<void> woke;
    std::thread sender([&t, sig, done = woke.get_future()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      kill(getpid(), sig);
      if (done.wait_for(std::chrono::seconds(2)) != std::future_status::ready) t.send("x");
    });
    std::optional<int> caught;
    try {
      t.console->readKey();
    } catch (const Terminated& e) {
      caught = e.signal;
    }
    woke.set_value();
    sender.join();
    EXPECT_EQ(caught, sig);
    // The flag stays up: every later wait stops as well.
    EXPECT_THROW(t.console->peekKey(), Terminated);
  }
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
  EXPECT_TRUE(t.shows("KX Shell needs a terminal of 80 x 25."));
  EXPECT_TRUE(t.shows("This one is 60 x 20."));
  EXPECT_EQ(t.output().find("Kept while too small"), std::string::npos);

  t.resize(25, 80);
  t.console->waitForKey(20);  // the key wait sees the resize and gives no key for it
  EXPECT_EQ(t.console->peekKey(), kNoKey);
  EXPECT_TRUE(t.shows("Kept while too small"));
}

}  // namespace
}  // namespace kx
