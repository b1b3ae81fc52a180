#include "runtime/process/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kx {

namespace {

// A child that stopped with this program (the whole job, Ctrl+Z) is let go on with it by the
// same SIGCONT.
constexpr int kContinueGraceMs = 50;

std::atomic<bool> gInterrupted{false};
extern "C" void noteInterrupt(int) { gInterrupted = true; }

// Ctrl+C and Ctrl+\ at the terminal are for the child: this program only notes them while it
// waits. Set before the fork, so none can arrive in between; the child sets its own back.
class TerminalSignalsNoted {
 public:
  TerminalSignalsNoted() {
    gInterrupted = false;
    struct sigaction note {};
    note.sa_handler = noteInterrupt;
    sigemptyset(&note.sa_mask);
    sigaction(SIGINT, &note, &oldInt_);
    sigaction(SIGQUIT, &note, &oldQuit_);
  }
  ~TerminalSignalsNoted() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGQUIT, &oldQuit_, nullptr);
  }
  TerminalSignalsNoted(const TerminalSignalsNoted&) = delete;
  TerminalSignalsNoted& operator=(const TerminalSignalsNoted&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldQuit_ {};
};

std::vector<std::pair<std::string, std::optional<std::string>>> gEnvironmentChanges;

// The environment of a program run: this one's, with the changes; built before the fork, where
// nothing that allocates may run.
std::vector<std::string> runnerEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const auto& c : gEnvironmentChanges) changed = changed || c.first == name;
    if (!changed) out.push_back(entry);
  }
  for (const auto& [name, value] : gEnvironmentChanges)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

// Starts args[0] through PATH with args. Returns the child's pid, or 0 with `err` set to the errno
// that kept it from starting.
pid_t start(std::vector<std::string>& args, int& err) {
  for (const std::string& a : args)
    if (a.find('\0') != std::string::npos) {
      err = EINVAL;
      return 0;
    }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = runnerEnvironment();
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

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
    execvpe(argv[0], argv.data(), envp.data());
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

// Whether a child that was seen stopped goes on again within a moment.
bool continuesSoon(pid_t pid) {
  for (int waited = 0; waited < kContinueGraceMs; waited += 5) {
    int status = 0;
    if (waitpid(pid, &status, WCONTINUED | WNOHANG) == pid && WIFCONTINUED(status)) return true;
    usleep(5 * 1000);
  }
  return false;
}

}  // namespace

void setRunnerEnvironment(std::vector<std::pair<std::string, std::optional<std::string>>> changes) {
  gEnvironmentChanges = std::move(changes);
}

struct Child::Signals {
  TerminalSignalsNoted noted;
};

Child::Child(std::vector<std::string> argv) : signals_(std::make_unique<Signals>()) {
  pid_ = start(argv, error_);
  if (pid_ == 0) signals_.reset();
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

ChildEnding Child::wait() {
  if (pid_ <= 0) return {ChildEnding::NotStarted, error_, false};
  int status = 0;
  ChildEnding e{ChildEnding::Exited, 0, false};
  for (;;) {
    if (waitpid(pid_, &status, WUNTRACED) >= 0) {
      // Ctrl+Z at the terminal stops the child and this program as one job, and the shell's fg
      // lets both go on: by then the child goes on too, and is waited for as before.
      if (WIFSTOPPED(status) && continuesSoon(pid_)) continue;
      break;
    }
    // Someone else reaped it (SIGCHLD ignored by whoever started this program): nothing is known.
    if (errno != EINTR) {
      reaped_ = true;
      e.interrupted = gInterrupted;
      return e;
    }
  }
  e.interrupted = gInterrupted;
  if (WIFSTOPPED(status)) return {ChildEnding::Stopped, WSTOPSIG(status), e.interrupted};
  reaped_ = true;
  if (WIFSIGNALED(status)) return {ChildEnding::Signalled, WTERMSIG(status), e.interrupted};
  return {ChildEnding::Exited, WEXITSTATUS(status), e.interrupted};
}

void Child::endStopped(int graceMs) {
  if (pid_ <= 0 || reaped_) return;
  // A signal waits in a stopped process until it goes on.
  kill(pid_, SIGTERM);
  kill(pid_, SIGCONT);
  for (int waited = 0;; waited += 10) {
    pid_t r = waitpid(pid_, nullptr, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      reaped_ = true;
      return;
    }
    if (waited >= graceMs) break;
    usleep(10 * 1000);
  }
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

std::string describeEnding(const std::string& program, const ChildEnding& e) {
  switch (e.kind) {
    case ChildEnding::NotStarted:
      if (e.number == EINVAL) return "Cannot run " + program + ": an argument holds a NUL byte";
      return "Cannot run " + program + ": " + std::strerror(e.number);
    case ChildEnding::Exited: return program + " ended with status " + std::to_string(e.number);
    case ChildEnding::Signalled: {
      const char* name = strsignal(e.number);
      return program + " ended by signal " + std::to_string(e.number) + (name ? std::string(" (") + name + ")" : "");
    }
    case ChildEnding::Stopped: return program + " stopped";
  }
  return program;
}

}  // namespace kx
