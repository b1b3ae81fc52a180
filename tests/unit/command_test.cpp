// Running a program: what the child gets, how each way of ending is told, and a child that cannot
// start. The children are real processes: small shell scripts on a PATH of the test's own.
#include "runtime/ui/command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "runtime/terminal/keys.h"
#include "runtime/terminal/script_console.h"
#include "runtime/terminal/text.h"
#include "runtime/ui/runtime.h"
#include "tests/testing/temp_dir.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

class RunProgram : public ::testing::Test {
 protected:
  RunProgram() : bin(dir.path() / "bin"), log(dir.path() / "vopl.log") {
    installConsole(console, clock);
    fs::create_directory(bin);
    if (const char* p = getenv("PATH")) oldPath = p;
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    setenv("KX_VOPL_LOG", log.c_str(), 1);
    screen().text(11, 23, "Please Wait . . . . Report is Running", 0x1E);
    setKeycode(kF4);
  }
  ~RunProgram() override {
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("KX_VOPL_LOG");
    unsetenv("KX_VOPL_EXIT");
  }
  void recorderOnPath() { fs::create_symlink(KX_FIXTURES_DIR "/vopl-recorder", bin / "vopl"); }
  void runnerOnPath(const std::string& script) {
    std::ofstream(bin / "vopl") << "#!/bin/sh\n" << script << "\n";
    fs::permissions(bin / "vopl", fs::perms::owner_all);
  }
  Words recorded() {
    Words out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // No child of the test is left behind, running, stopped or unreaped.
  static bool noChildLeft() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

  testing::TempDir dir;
  fs::path bin, log;
  std::string oldPath;
  FakeClock clock;
  ScriptConsole console{clock};
};

TEST_F(RunProgram, HandsTheRunnerExactlyItsArgumentsAsText) {
  recorderOnPath();
  const Words cases[] = {
      {"C:\\RPT\\SALES.DEF", "D:\\DATA\\CUST.DEF", "O=LPT1"},
      // Blank reports and a blank device: three arguments all the same, two of them empty.
      {"", "", "O="},
      // A blank inside or before a path stays in its argument.
      {"/srv/my reports/SALES.DEF", "  /srv/data/CUST.DEF", "O=My Printer"},
      // Nothing in a record can become a command of its own.
      {"a;touch x b|touch x $(touch x)", "`touch x` 'q' \"d\" >x &&x", "O=*"},
  };
  for (const Words& args : cases) {
    SCOPED_TRACE(args[0]);
    fs::remove(log);
    int handOvers = console.handOvers();
    const Screen before = screen();
    EXPECT_EQ(runProgram("vopl", args), RunOutcome::Succeeded);
    EXPECT_EQ(recorded(), args);
    EXPECT_EQ(console.handOvers(), handOvers + 1);
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(keycode(), kF4);
  }
  // Code page 437 in the record, UTF-8 for the file system.
  fs::remove(log);
  EXPECT_EQ(runProgram("vopl", {"caf\x82.DEF"}), RunOutcome::Succeeded);
  EXPECT_EQ(recorded(), Words{"caf\xC3\xA9.DEF"});
  EXPECT_FALSE(fs::exists("x"));
  // A run that ended well goes straight back: no line, no key.
  EXPECT_TRUE(console.linesOverChild().empty());
  EXPECT_EQ(console.bells(), 0);
}

TEST_F(RunProgram, TheRunnerGetsTheEnvironmentWithTheSecretsLeftOut) {
  runnerOnPath("printf '%s|%s|%s\\n' \"${PGPASSWORD-unset}\" \"$KX_DATABASE\" \"$KX_VOPL_LOG\" > \"$KX_VOPL_LOG\"");
  setenv("PGPASSWORD", "s3cret", 1);
  setRunnerEnvironment({{"PGPASSWORD", std::nullopt}, {"KX_DATABASE", "host=db"}});
  EXPECT_EQ(runProgram("vopl", {}), RunOutcome::Succeeded);
  setRunnerEnvironment({});
  unsetenv("PGPASSWORD");
  EXPECT_EQ(recorded(), Words{"unset|host=db|" + log.string()});
}

TEST_F(RunProgram, ARunThatFailsIsToldOverItsOutputUntilAKey) {
  struct Case {
    const char* script;
    RunOutcome outcome;
    std::string line;
  };
  const Case cases[] = {
      {"exit 2", RunOutcome::Failed, "vopl ended with status 2 - press any key"},
      {"exit 255", RunOutcome::Failed, "vopl ended with status 255 - press any key"},
      {"kill -TERM $$", RunOutcome::Failed, "vopl ended by signal 15 (Terminated) - press any key"},
      {"kill -KILL $$", RunOutcome::Failed, "vopl ended by signal 9 (Killed) - press any key"},
      // Ctrl+C at the terminal reaches the runner, and the run counts as failed.
      {"kill -INT $$", RunOutcome::Failed, "vopl ended by signal 2 (Interrupt) - press any key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    runnerOnPath(c.script);
    const Screen before = screen();
    std::size_t asked = console.linesOverChild().size();
    console.press('x');
    EXPECT_EQ(runProgram("vopl", {"A.DEF"}), c.outcome);
    EXPECT_TRUE(console.exhausted());  // the key was read
    ASSERT_EQ(console.linesOverChild().size(), asked + 1);
    EXPECT_EQ(console.linesOverChild().back(), centre(c.line, 80));
    EXPECT_EQ(console.lineOverChildAttr(), 0x4F);
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(keycode(), kF4);
  }
  EXPECT_TRUE(noChildLeft());
}

TEST_F(RunProgram, ARunnerThatStopsItselfIsEndedByTheKeyThatAnswersIt) {
  // Went on after the stop, it would leave a mark; ended, it leaves none.
  runnerOnPath("kill -STOP $$\ntouch \"$KX_VOPL_LOG\"");
  console.press(kEnter);
  EXPECT_EQ(runProgram("vopl", {}), RunOutcome::Stopped);
  EXPECT_EQ(console.linesOverChild(), Words{centre("vopl stopped - press any key to end it", 80)});
  EXPECT_TRUE(console.exhausted());
  EXPECT_TRUE(noChildLeft());
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(RunProgram, AStoppedRunnerIsEndedAlsoWhenTheKeyWaitEnds) {
  // A runner that takes no notice of SIGTERM is killed after the grace time.
  runnerOnPath("trap '' TERM\nkill -STOP $$\nwhile :; do sleep 1; done");
  const Screen before = screen();
  EXPECT_THROW(runProgram("vopl", {}), ScriptExhausted);
  EXPECT_TRUE(noChildLeft());
  EXPECT_EQ(screen(), before);
}

void onSignal(int) {}

TEST_F(RunProgram, PutsItsSignalsBack) {
  recorderOnPath();
  struct sigaction mine {};
  struct sigaction before {};
  struct sigaction after {};
  mine.sa_handler = onSignal;
  sigemptyset(&mine.sa_mask);
  sigaction(SIGINT, &mine, &before);
  setenv("KX_VOPL_EXIT", "3", 1);
  console.press('x');
  EXPECT_EQ(runProgram("vopl", {"A.DEF"}), RunOutcome::Failed);
  EXPECT_EQ(recorded(), Words{"A.DEF"});
  sigaction(SIGINT, &before, &after);
  EXPECT_EQ(after.sa_handler, onSignal);
}

TEST_F(RunProgram, StartsTheChildWithNoSignalIgnored) {
  // An ignored signal would survive the exec; the child must start from the defaults.
  runnerOnPath("grep SigIgn /proc/$$/status > \"$KX_VOPL_LOG\"");
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &old);
  EXPECT_EQ(runProgram("vopl", {}), RunOutcome::Succeeded);
  sigaction(SIGPIPE, &old, nullptr);
  // Only the signals KX Shell itself handles or ignores count: the environment the tests run in
  // may pass others down.
  ASSERT_EQ(recorded().size(), 1u);
  unsigned long long ignored = std::stoull(recorded()[0].substr(recorded()[0].find('\t') + 1), nullptr, 16);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD})
    EXPECT_EQ(ignored & (1ULL << (sig - 1)), 0u) << "signal " << sig << " ignored in the child";
}

TEST_F(RunProgram, SaysSoWhenTheRunnerCannotStart) {
  struct Case {
    const char* what;
    std::string notice;
  };
  const Case cases[] = {
      {"not on PATH", "Cannot run vopl: No such file or directory"},
      {"not executable", "Cannot run vopl: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(bin / "vopl");
    if (std::string(c.what) == "not executable") {
      std::ofstream(bin / "vopl") << "#!/bin/sh\n";
      fs::permissions(bin / "vopl", fs::perms::owner_read | fs::perms::owner_write);
    }
    // Only the folder of the test's own: a vopl elsewhere on this machine must not be found.
    setenv("PATH", bin.c_str(), 1);
    const Screen before = screen();
    console.press('x');
    EXPECT_EQ(runProgram("vopl", {"A.DEF"}), RunOutcome::NotStarted);
    EXPECT_TRUE(console.exhausted());  // one key read
    const Screen& shown = console.frames().back();
    std::size_t at = shown.row(13).find(c.notice);
    ASSERT_NE(at, std::string::npos) << shown.row(13);
    EXPECT_EQ(shown.at(13, static_cast<int>(at) + 1).attr, 0x4F);
    EXPECT_NE(shown.row(15).find("Press any key to continue"), std::string::npos);
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(keycode(), kF4);
  }
  EXPECT_FALSE(fs::exists(log));
  EXPECT_TRUE(console.linesOverChild().empty());
  EXPECT_TRUE(noChildLeft());
}

TEST_F(RunProgram, PutsTheScreenBackWhenTheKeyWaitEnds) {
  setenv("PATH", bin.c_str(), 1);
  const Screen before = screen();
  EXPECT_THROW(runProgram("vopl", {}), ScriptExhausted);
  EXPECT_EQ(screen(), before);
}

}  // namespace
}  // namespace kx
