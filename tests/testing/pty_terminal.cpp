/*
 * Drives the real console through a pseudo-terminal and keeps what it writes for a test to look
 * at. A reader thread starts before the console is made, appends the master side's bytes to
 * output_ under mutex_, and runs until the slave side closes or hangUp() stops it. bells() and
 * shows() work on copies taken under that lock, so they can be called while the console writes.
 */
#include "tests/testing/pty_terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "runtime/terminal/keys.h"

namespace kx::testing {

PtyTerminal::PtyTerminal(const char* type, int rows, int cols, const CursesConsole::Options& options) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
  in_ = fdopen(slave_, "r");
  // A descriptor of its own for each stream, since finish() closes both.
  out_ = fdopen(dup(slave_), "w");
  drain_ = std::thread([this] {
    char buf[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      // The 10 ms limit lets the loop notice stop_ while nothing is written.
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
    // No destructor runs after a throwing constructor, and destroying a joinable thread would end
    // the program.
    finish();
    throw;
  }
}

void PtyTerminal::finish() {
  if (in_ == nullptr) return;
  // The console goes before the streams it uses; closing those ends the reader's loop, which the
  // join relies on.
  console.reset();
  std::fclose(in_);
  std::fclose(out_);
  in_ = out_ = nullptr;
  if (drain_.joinable()) drain_.join();
  if (master_ >= 0) close(master_);
}

void PtyTerminal::hangUp() {
  stop_ = true;
  // The reader must be done with master_ before it is closed.
  drain_.join();
  close(master_);
  master_ = -1;
  drain_ = std::thread();
}

void PtyTerminal::send(const std::string& bytes) const {
  ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void PtyTerminal::resize(int rows, int cols) const {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  ioctl(master_, TIOCSWINSZ, &size);
  kill(getpid(), SIGWINCH);  // the pty would tell only its own foreground process group
}

int PtyTerminal::nextKey(long hundredths) {
  console->waitForKey(hundredths);
  // Looks first, because readKey() would wait on for a key.
  if (console->peekKey() == kNoKey) return -1;
  return console->readKey();
}

std::optional<int> PtyTerminal::stopOfReadKey() {
  try {
    console->readKey();
  } catch (const Terminated& e) {
    return e.signal;
  }
  return std::nullopt;
}

std::string PtyTerminal::output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

long PtyTerminal::bells() {
  std::string out = output();
  return std::count(out.begin(), out.end(), '\a');
}

long PtyTerminal::bellsReaching(long n) {
  for (int i = 0; i < 100 && bells() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return bells();
}

bool PtyTerminal::shows(const std::string& text, std::size_t from) {
  for (int i = 0; i < 100; ++i) {
    if (output().find(text, from) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace kx::testing
