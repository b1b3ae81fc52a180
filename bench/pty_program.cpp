/*
 * Runs a program on a pseudo-terminal and plays the terminal's part: the constructor forks and
 * execs it, readSome passes its output to the screen, and the screen's answer callback writes back
 * down the same descriptor. Both settle and wait pump that output, so the screen moves on only
 * while one of them runs. ended_ marks the end of output and pid_ a child still to be reaped; the
 * two change separately.
 */
#include "bench/pty_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kx::bench {

namespace {

constexpr int kRows = 25, kCols = 80;

// A write may take only part of the bytes: if 4 of 10 go out, the next call starts at byte 4 with
// 6 left.
void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("write to the terminal: ") + std::strerror(errno));
    done += std::size_t(n);
  }
}

// SIGKILL, 9, gives 137. waitpid is called without WUNTRACED, so a stopped child never reaches
// this.
int statusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

PtyProgram::PtyProgram(const std::vector<std::string>& argv, const std::string& dir, const std::string& term)
    : screen_(kRows, kCols) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  // The exec's error comes back through a pipe that closes on a successful exec.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  struct winsize size = {};
  size.ws_row = kRows;
  size.ws_col = kCols;
  started_ = SteadyClock::now();
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) {
    ::close(report[0]);
    ::close(report[1]);
    throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
  }
  if (pid_ == 0) {
    ::close(report[0]);
    int error = 0;
    if (::chdir(dir.c_str()) != 0) {
      error = errno;
    } else {
      ::setenv("TERM", term.c_str(), 1);
      ::setenv("LANG", "C.UTF-8", 1);
      // LC_ALL would outrank the LANG just set, and in curses programs LINES and COLUMNS would
      // outrank the window size.
      for (const char* v : {"LC_ALL", "LINES", "COLUMNS", "ESCDELAY"}) ::unsetenv(v);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      error = errno;
    }
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);  // no other program started from here holds the terminal
  int error = 0;
  ssize_t got;
  // Blocks until the exec closes the pipe (0 bytes, started) or the child sends its errno. The
  // parent's own write end has to be closed by now, or the end of file would never come.
  do got = ::read(report[0], &error, sizeof error);
  while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // The destructor does not run when a constructor throws, so the child is reaped and the terminal
  // closed here.
  if (got == sizeof error) {
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ::close(master_);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  }
  screen_.answer = [this](const std::string& bytes) { writeAll(master_, bytes); };
}

PtyProgram::~PtyProgram() {
  // wait sets pid_ to -1 once it has reaped the child, so a process that is already gone is not
  // signalled.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    try {
      wait(std::chrono::seconds(2));
    } catch (const std::exception&) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (master_ >= 0) ::close(master_);
}

SteadyClock::time_point PtyProgram::type(const std::string& bytes) {
  const SteadyClock::time_point at = SteadyClock::now();
  writeAll(master_, bytes);
  return at;
}

std::string PtyProgram::down() const { return screen_.applicationCursorKeys() ? "\x1bOB" : "\x1b[B"; }

// False covers silence, an interrupted call and the end of output; callers tell the last by
// ended_. `at` is set only on true.
bool PtyProgram::readSome(int ms, SteadyClock::time_point& at) {
  if (ended_) return false;
  struct pollfd p = {master_, POLLIN, 0};
  // poll reports a hang-up even though only POLLIN is asked for, so the read below gets to see the
  // end.
  int n = ::poll(&p, 1, ms);
  if (n < 0 && errno == EINTR) return false;
  if (n <= 0) return false;
  char buffer[65536];
  ssize_t got = ::read(master_, buffer, sizeof buffer);
  if (got < 0 && errno == EINTR) return false;
  if (got <= 0) {
    // EIO: every descriptor of the terminal's other side is closed, the program has ended.
    ended_ = true;
    return false;
  }
  // Taken before the feed, so the time spent updating the screen is not counted.
  at = SteadyClock::now();
  bytes_ += got;
  screen_.feed(std::string_view(buffer, std::size_t(got)));
  return true;
}

Settled PtyProgram::settle(const std::function<bool(const TerminalScreen&)>& done, SteadyClock::time_point since,
                           std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  Settled s{since, since};
  bool any = false;
  const SteadyClock::time_point deadline = since + timeout;
  for (;;) {
    SteadyClock::time_point at;
    // Each read starts the quiet time again. With quiet at 50 ms and bytes at 10 and 40 ms, `done`
    // is asked at about 90 ms, and the result still says 10 and 40.
    if (readSome(int(quiet.count()), at)) {
      if (!any) s.first = at;
      any = true;
      s.last = at;
      continue;
    }
    // Tested before ended_, so a program that draws the expected screen and then exits still
    // counts as settled.
    if (any && done(screen_)) return s;
    if (ended_) throw std::runtime_error("the program ended; the screen:\n" + screen_.dump());
    if (SteadyClock::now() > deadline)
      throw std::runtime_error("the screen did not show what was expected; it showed:\n" + screen_.dump());
  }
}

int PtyProgram::wait(std::chrono::milliseconds timeout) {
  const SteadyClock::time_point deadline = SteadyClock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return statusOf(status);
    }
    if (SteadyClock::now() > deadline) throw std::runtime_error("the program did not end");
    // From here on readSome returns at once, so polling with WNOHANG would spin; a blocking
    // waitpid takes its place.
    if (ended_) {
      // It has let go of the terminal: it is on its way out.
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return statusOf(status);
    }
    // What it still writes is read, so that it never blocks on a full terminal.
    SteadyClock::time_point at;
    readSome(10, at);
  }
}

}  // namespace kx::bench
