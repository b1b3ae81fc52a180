#include "runtime/ui/command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/terminal/cp437.h"
#include "runtime/terminal/text.h"
#include "runtime/ui/notice.h"
#include "runtime/ui/runtime.h"

namespace kx {

namespace {

constexpr Attr kStatusColour = 0x4F;  // bright white on red, as the notices
// A stopped child that has not ended this long after SIGTERM is killed.
constexpr int kEndGraceMs = 2000;
// A child that stopped with KX Shell (the whole job) is let go on with it by the same SIGCONT.
constexpr int kContinueGraceMs = 50;

// Ctrl+C and Ctrl+\ at the terminal are for the child: KX Shell lets them pass while it waits.
// Ignored before the fork, so none can arrive in between.
class TerminalSignalsIgnored {
 public:
  TerminalSignalsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt_);
    sigaction(SIGQUIT, &ignore, &oldQuit_);
  }
  ~TerminalSignalsIgnored() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGQUIT, &oldQuit_, nullptr);
  }
  TerminalSignalsIgnored(const TerminalSignalsIgnored&) = delete;
  TerminalSignalsIgnored& operator=(const TerminalSignalsIgnored&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldQuit_ {};
};

// Starts args[0] through PATH with args. Returns the child's pid, or 0 with `err` set to the errno
// that kept it from starting.
pid_t start(std::vector<std::string>& args, int& err) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The exec's errno comes back through this pipe; a successful exec closes it, empty.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    err = errno;
    return 0;
  }
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // An ignored signal stays ignored across exec, so the child starts from the defaults.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    close(report[0]);
    execvp(argv[0], argv.data());
    int e = errno;
    ssize_t ignored = write(report[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  err = 0;
  if (pid < 0) {
    err = errno;
  } else {
    ssize_t n;
    while ((n = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof err)) {
      // It never ran: reap what is left of the fork.
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    } else {
      err = 0;
    }
  }
  close(report[0]);
  return err == 0 ? pid : 0;
}

// How the wait for a child ended.
struct Ending {
  enum Kind { Exited, Signalled, Stopped } kind;
  int number;  // the exit status or the signal
};

// Whether a child that was seen stopped goes on again within a moment.
bool continuesSoon(pid_t pid) {
  for (int waited = 0; waited < kContinueGraceMs; waited += 5) {
    int status = 0;
    if (waitpid(pid, &status, WCONTINUED | WNOHANG) == pid && WIFCONTINUED(status)) return true;
    usleep(5 * 1000);
  }
  return false;
}

Ending waitFor(pid_t pid) {
  for (;;) {
    int status = 0;
    while (waitpid(pid, &status, WUNTRACED) < 0) {
      // Someone else reaped it (SIGCHLD ignored by whoever started KX Shell): nothing is known.
      if (errno != EINTR) return {Ending::Exited, 0};
    }
    if (WIFSTOPPED(status)) {
      // Ctrl+Z at the terminal stops the child and KX Shell as one job, and the shell's fg lets
      // both go on: by then the child goes on too, and is waited for as before.
      if (continuesSoon(pid)) continue;
      return {Ending::Stopped, WSTOPSIG(status)};
    }
    if (WIFSIGNALED(status)) return {Ending::Signalled, WTERMSIG(status)};
    return {Ending::Exited, WEXITSTATUS(status)};
  }
}

// A stopped child, ended however KX Shell leaves it: asked to end (a signal waits in a stopped
// process until it goes on), let go on, and killed when it has not ended after a grace time.
class StoppedChild {
 public:
  explicit StoppedChild(pid_t pid) : pid_(pid) {}
  ~StoppedChild() {
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);
    for (int waited = 0;; waited += 10) {
      pid_t r = waitpid(pid_, nullptr, WNOHANG);
      if (r == pid_ || (r < 0 && errno != EINTR)) return;
      if (waited >= kEndGraceMs) break;
      usleep(10 * 1000);
    }
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  StoppedChild(const StoppedChild&) = delete;
  StoppedChild& operator=(const StoppedChild&) = delete;

 private:
  pid_t pid_;
};

void askOverChild(const std::string& text) {
  console().askOverChild(centre(utf8ToCp437(text), kScreenCols), kStatusColour);
}

std::string howItEnded(const std::string& program, const Ending& e) {
  if (e.kind == Ending::Exited) return program + " ended with status " + std::to_string(e.number);
  const char* name = strsignal(e.number);
  return program + " ended by signal " + std::to_string(e.number) + (name ? std::string(" (") + name + ")" : "");
}

}  // namespace

RunOutcome runProgram(const std::string& program, const std::vector<std::string>& args) {
  // The file system's names are UTF-8; the record's text is code page 437.
  std::vector<std::string> argv{cp437ToUtf8(program)};
  for (const std::string& a : args) argv.push_back(cp437ToUtf8(a));
  const std::string name = argv[0];

  // The screen as it is now (the launch screen) stays in view under whatever the child writes.
  present();
  console().handOver();
  int err = 0;
  pid_t pid = 0;
  Ending ending{Ending::Exited, 0};
  {
    TerminalSignalsIgnored ignored;
    pid = start(argv, err);
    if (pid > 0) ending = waitFor(pid);
  }

  RunOutcome outcome = RunOutcome::Succeeded;
  if (pid == 0) {
    outcome = RunOutcome::NotStarted;
  } else if (ending.kind == Ending::Stopped) {
    StoppedChild child(pid);
    askOverChild(name + " stopped - press any key to end it");
    outcome = RunOutcome::Stopped;
  } else if (ending.kind == Ending::Signalled || ending.number != 0) {
    // Its last words stay in view until the user has read them.
    askOverChild(howItEnded(name, ending) + " - press any key");
    outcome = RunOutcome::Failed;
  }
  console().takeBack(screen());
  if (outcome == RunOutcome::NotStarted)
    showNotice(Notice{.lines = {utf8ToCp437("Cannot run " + name + ": " + std::strerror(err))}});
  return outcome;
}

}  // namespace kx
