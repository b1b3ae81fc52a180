#include "runtime/ui/command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/terminal/cp437.h"
#include "runtime/terminal/text.h"
#include "runtime/ui/notice.h"
#include "runtime/ui/runtime.h"

namespace kx {

namespace {

// Starts the words as a program and waits for it. Returns 0 when it started, else the errno that
// kept it from starting.
int startAndWait(const std::vector<std::string>& words) {
  // The file system's names are UTF-8; the record's text is code page 437.
  std::vector<std::string> args;
  for (const std::string& w : words) args.push_back(cp437ToUtf8(w));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The exec's errno comes back through this pipe; a successful exec closes it, empty.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;

  // Ctrl+C and Ctrl+\ at the terminal are for the child: KX Shell lets them pass while it waits.
  // Ignored before the fork, so none can arrive in between.
  struct sigaction ignore {}, oldInt {}, oldQuit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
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
    int err = errno;
    ssize_t ignored = write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }

  int err = 0;
  if (pid < 0) {
    err = errno;
  } else {
    close(report[1]);
    report[1] = -1;
    ssize_t n;
    while ((n = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof err)) err = 0;
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close(report[0]);
  if (report[1] >= 0) close(report[1]);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return err;
}

void couldNotStart(const std::string& what) {
  showNotice(Notice{.lines = {utf8ToCp437(what)}});
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view commandLine) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < commandLine.size()) {
    if (commandLine[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t end = std::min(commandLine.find(' ', i), commandLine.size());
    words.emplace_back(commandLine.substr(i, end - i));
    i = end;
  }
  return words;
}

bool runCommand(std::string_view commandLine) {
  const std::vector<std::string> words = splitCommandLine(commandLine);
  if (words.empty()) {
    couldNotStart("Cannot run a program: the command line is empty");
    return false;
  }
  // The screen as it is now (the launch screen) stays in view under whatever the child writes.
  present();
  console().handOver();
  int err = startAndWait(words);
  console().takeBack(screen());
  if (err != 0) {
    couldNotStart("Cannot run " + words[0] + ": " + std::strerror(err));
    return false;
  }
  return true;
}

}  // namespace kx
