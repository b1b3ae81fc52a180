// The key wait of the real CursesConsole on a pseudo-terminal: peeking, waiting for one key among
// others, and waits that end with their time.
#include <gtest/gtest.h>

#include <chrono>

#include "runtime/terminal/keys.h"
#include "tests/testing/pty_terminal.h"

namespace kx {
namespace {

using testing::PtyTerminal;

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
  t.send(
      "b\x1b[B\x03"
      "c");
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

}  // namespace
}  // namespace kx
