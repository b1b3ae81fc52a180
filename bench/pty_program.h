#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bench/terminal_screen.h"

// A program on a pseudo-terminal of its own, as a user's terminal would run it, with what it
// writes read into a TerminalScreen.
namespace kx::bench {

using SteadyClock = std::chrono::steady_clock;

// When the bytes of one answer came: the first and the last.
struct Settled {
  SteadyClock::time_point first, last;
};

class PtyProgram {
 public:
  // Starts argv (argv[0] is found through PATH) in `dir` on a new pseudo-terminal of 80 x 25, with
  // TERM `term`, LANG C.UTF-8 and the rest of this process's environment. Throws
  // std::runtime_error when there is no terminal or the program does not start.
  PtyProgram(const std::vector<std::string>& argv, const std::string& dir, const std::string& term);
  // Ends the program (SIGTERM, then SIGKILL) if it still runs.
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  // The moment just before the fork.
  SteadyClock::time_point started() const { return started_; }
  const TerminalScreen& screen() const { return screen_; }
  // Bytes the program has written so far.
  long bytesRead() const { return bytes_; }

  // Types `bytes` on the keyboard, all in one write; returns the moment just before it.
  SteadyClock::time_point type(const std::string& bytes);
  // The cursor keys as the terminal sends them in the mode the program asked for.
  std::string down() const;

  // Reads what the program writes until the bytes have stopped for `quiet` and `done` holds on the
  // screen (at least one byte after `since`), and returns when the first and the last byte after
  // `since` came. Throws std::runtime_error, with the screen, when `timeout` passes first or the
  // program ends.
  Settled settle(const std::function<bool(const TerminalScreen&)>& done, SteadyClock::time_point since,
                 std::chrono::milliseconds quiet, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the program to end, reading what it still writes; its exit status (128 + the
  // signal when a signal ended it).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  // Reads what is there within `ms`; false when nothing came.
  bool readSome(int ms, SteadyClock::time_point& at);

  int master_ = -1;
  pid_t pid_ = -1;
  SteadyClock::time_point started_;
  TerminalScreen screen_;
  bool ended_ = false;
  long bytes_ = 0;
};

}  // namespace kx::bench
