// Running a command line: how it is split, what the child gets, and a child that cannot start.
#include "runtime/ui/command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "runtime/terminal/keys.h"
#include "runtime/terminal/script_console.h"
#include "runtime/ui/runtime.h"
#include "tests/testing/temp_dir.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

TEST(SplitCommandLine, SplitsAtBlanksOnly) {
  struct Case {
    std::string line;
    Words words;
  };
  const Case cases[] = {
      {"vopl a b", {"vopl", "a", "b"}},
      {"  vopl   a  ", {"vopl", "a"}},
      {"", {}},
      {"     ", {}},
      // A report whose four fields are blank, with a blank device.
      {"vopl  " " O=" + std::string(14, ' '), {"vopl", "O="}},
      {"vopl a;b c|d $(e) `f` 'g h' \"i\" >j", {"vopl", "a;b", "c|d", "$(e)", "`f`", "'g", "h'",
                                               "\"i\"", ">j"}},
      {"vopl\ta", {"vopl\ta"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.words) << '"' << c.line << '"';
}

class RunCommand : public ::testing::Test {
 protected:
  RunCommand() : bin(dir.path() / "bin"), log(dir.path() / "vopl.log") {
    installConsole(console, clock);
    fs::create_directory(bin);
    if (const char* p = getenv("PATH")) oldPath = p;
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    setenv("KX_VOPL_LOG", log.c_str(), 1);
    screen().text(11, 23, "Please Wait . . . . Report is Running", 0x1E);
    setKeycode(kF4);
  }
  ~RunCommand() override {
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("KX_VOPL_LOG");
    unsetenv("KX_VOPL_EXIT");
  }
  void recorderOnPath() { fs::create_symlink(KX_FIXTURES_DIR "/vopl-recorder", bin / "vopl"); }
  Words recorded() {
    Words out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  testing::TempDir dir;
  fs::path bin, log;
  std::string oldPath;
  FakeClock clock;
  ScriptConsole console{clock};
};

TEST_F(RunCommand, HandsTheRunnerItsWordsAsText) {
  recorderOnPath();
  struct Case {
    std::string line;
    Words args;
  };
  const Case cases[] = {
      {"vopl C:\\RPT\\SALES.DEF D:\\DATA\\CUST.DEF O=LPT1" + std::string(10, ' '),
       {"C:\\RPT\\SALES.DEF", "D:\\DATA\\CUST.DEF", "O=LPT1"}},
      {"vopl  " " O=" + std::string(14, ' '), {"O="}},
      // Nothing in a record can become a command of its own.
      {"vopl a;touch x b|touch x $(touch x) `touch x` 'q' \"d\" >x &&x",
       {"a;touch", "x", "b|touch", "x", "$(touch", "x)", "`touch", "x`", "'q'", "\"d\"", ">x",
        "&&x"}},
      // Code page 437 in the record, UTF-8 for the file system.
      {"vopl caf\x82.DEF", {"caf\xC3\xA9.DEF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove(log);
    int handOvers = console.handOvers();
    const Screen before = screen();
    EXPECT_TRUE(runCommand(c.line));
    EXPECT_EQ(recorded(), c.args);
    EXPECT_EQ(console.handOvers(), handOvers + 1);
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(keycode(), kF4);
  }
  EXPECT_FALSE(fs::exists("x"));
  EXPECT_EQ(console.bells(), 0);
}

void onSignal(int) {}

TEST_F(RunCommand, DoesNotJudgeHowTheRunEndedAndPutsItsSignalsBack) {
  recorderOnPath();
  struct sigaction mine {}, before {}, after {};
  mine.sa_handler = onSignal;
  sigemptyset(&mine.sa_mask);
  sigaction(SIGINT, &mine, &before);
  setenv("KX_VOPL_EXIT", "3", 1);
  EXPECT_TRUE(runCommand("vopl A.DEF"));
  EXPECT_EQ(recorded(), Words{"A.DEF"});
  sigaction(SIGINT, &before, &after);
  EXPECT_EQ(after.sa_handler, onSignal);
  EXPECT_TRUE(console.exhausted());
}

TEST_F(RunCommand, StartsTheChildWithNoSignalIgnored) {
  // An ignored signal would survive the exec; the child must start from the defaults.
  std::ofstream(bin / "vopl") << "#!/bin/sh\ngrep SigIgn /proc/$$/status > \"$KX_VOPL_LOG\"\n";
  fs::permissions(bin / "vopl", fs::perms::owner_all);
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &old);
  EXPECT_TRUE(runCommand("vopl"));
  sigaction(SIGPIPE, &old, nullptr);
  // Only the signals KX Shell itself handles or ignores count: the environment the tests run in
  // may pass others down.
  ASSERT_EQ(recorded().size(), 1u);
  unsigned long long ignored = std::stoull(recorded()[0].substr(recorded()[0].find('\t') + 1), nullptr, 16);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD})
    EXPECT_EQ(ignored & (1ULL << (sig - 1)), 0u) << "signal " << sig << " ignored in the child";
}

TEST_F(RunCommand, SaysSoWhenTheRunnerCannotStart) {
  struct Case {
    const char* what;
    std::string line;
    std::string notice;
  };
  const Case cases[] = {
      {"not on PATH", "vopl A.DEF", "Cannot run vopl: No such file or directory"},
      {"not executable", "vopl A.DEF", "Cannot run vopl: Permission denied"},
      {"no program at all", "   ", "Cannot run a program: the command line is empty"},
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
    EXPECT_FALSE(runCommand(c.line));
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
}

TEST_F(RunCommand, PutsTheScreenBackWhenTheKeyWaitEnds) {
  setenv("PATH", bin.c_str(), 1);
  const Screen before = screen();
  EXPECT_THROW(runCommand("vopl"), ScriptExhausted);
  EXPECT_EQ(screen(), before);
}

}  // namespace
}  // namespace kx
