// Signals and a terminal that goes away while the real CursesConsole waits for a key: the wait
// ends, and the handlers are the console's only while it lives. Ctrl+Z, SIGTSTP and SIGCONT give
// the terminal back and take it again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

#include "tests/testing/pty_terminal.h"

namespace kx {
namespace {

using testing::PtyTerminal;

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
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ, SIGRTMIN, SIGRTMAX}) {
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

// Ctrl+Z and SIGTSTP: the terminal given back as at exit, the job stopped (here a stand-in that
// notes what the terminal was left with), and once it goes on the whole screen drawn again.
struct Suspensions {
  PtyTerminal* t = nullptr;
  int stops = 0;
  std::size_t drawn = 0;  // where the output has the screen
  std::size_t mark = 0;   // the output's length as the job stopped
  CursesConsole::Options options() {
    CursesConsole::Options o;
    o.stopJob = [this] {
      ++stops;
      // Off the alternate screen with the mouse off, after the screen was drawn.
      EXPECT_TRUE(t->shows("\033[?1006l\033[?1000l", drawn));
      EXPECT_TRUE(t->shows("\033[?1049l", drawn));
      mark = t->output().size();
    };
    return o;
  }
  void show(PtyTerminal& terminal) {
    t = &terminal;
    Screen s;
    s.text(5, 3, "Typed so far", 0x70);
    s.cursorAt(5, 15);
    t->console->present(s);
    ASSERT_TRUE(t->shows("Typed so far"));
    drawn = t->output().find("Typed so far");
  }
  // Back on the alternate screen with everything drawn.
  void expectDrawnAgain() {
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(t->shows("\033[?1049h", mark));
    EXPECT_TRUE(t->shows("Typed so far", mark));
  }
};

TEST(CursesConsoleSignals, CtrlZSuspendsAndTheKeysGoOnAfter) {
  Suspensions s;
  PtyTerminal t("xterm-256color", 25, 80, s.options());
  s.show(t);
  t.send("a\x1A");
  t.send("b");
  EXPECT_EQ(t.nextKey(), 'a');
  EXPECT_EQ(t.nextKey(), 'b');
  s.expectDrawnAgain();
}

TEST(CursesConsoleSignals, SigtstpSuspendsAsCtrlZDoes) {
  Suspensions s;
  PtyTerminal t("xterm-256color", 25, 80, s.options());
  struct sigaction now {};
  sigaction(SIGTSTP, nullptr, &now);
  ASSERT_NE(now.sa_handler, SIG_DFL) << "SIGTSTP would stop the tests";
  s.show(t);
  kill(getpid(), SIGTSTP);
  t.send("k");
  EXPECT_EQ(t.nextKey(), 'k');
  s.expectDrawnAgain();
}

// Stopped by SIGSTOP, which no program can catch, and let go on by the shell's fg: the shell had
// the terminal meanwhile, so everything is drawn again.
TEST(CursesConsoleSignals, SigcontDrawsTheScreenAgain) {
  Suspensions s;
  PtyTerminal t("xterm-256color");
  s.show(t);
  s.mark = t.output().size();
  kill(getpid(), SIGCONT);
  t.send("k");
  EXPECT_EQ(t.nextKey(), 'k');
  EXPECT_TRUE(t.shows("Typed so far", s.mark));
}

// While a child runs, Ctrl+Z stops it and KX Shell together, as one job of the shell.
TEST(CursesConsoleSignals, AChildRunsWithSigtstpAtItsDefault) {
  PtyTerminal t("xterm-256color");
  auto tstp = [] {
    struct sigaction now {};
    sigaction(SIGTSTP, nullptr, &now);
    return now.sa_handler;
  };
  const auto ours = tstp();
  EXPECT_NE(ours, SIG_DFL);
  t.console->handOver();
  EXPECT_EQ(tstp(), SIG_DFL);
  t.console->takeBack(Screen());
  EXPECT_EQ(tstp(), ours);
}

}  // namespace
}  // namespace kx
