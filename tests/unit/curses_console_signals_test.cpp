// Signals and a terminal that goes away while the real CursesConsole waits for a key: the wait
// ends, and the handlers are the console's only while it lives.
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

}  // namespace
}  // namespace kx
