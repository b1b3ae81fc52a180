// The real CursesConsole under the locales people set: UTF-8 wherever nothing says otherwise, and on
// a terminal that the locale says is not UTF-8 the frames in its own line drawing and the rest in
// its own character set or as ASCII, never a UTF-8 byte; its keys read in that set too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/terminal/keys.h"
#include "tests/testing/pty_terminal.h"
#include "tests/testing/temp_dir.h"

namespace kx {
namespace {

using testing::PtyTerminal;

// The locale variables as a test sets them (unset where not named), and everything as it was
// afterwards, the process's own locale too.
class Locale {
 public:
  explicit Locale(const std::map<std::string, std::string>& set) : was_(std::setlocale(LC_ALL, nullptr)) {
    for (const char* name : kNames) {
      if (const char* v = getenv(name)) saved_.emplace_back(name, v);
      unsetenv(name);
    }
    for (const auto& [name, value] : set) setenv(name.c_str(), value.c_str(), 1);
  }
  ~Locale() {
    for (const char* name : kNames) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    std::setlocale(LC_ALL, was_.c_str());
  }
  Locale(const Locale&) = delete;
  Locale& operator=(const Locale&) = delete;

 private:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_CTYPE", "LANG", "LOCPATH"};
  std::string was_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// A frame, an accented letter, a half and a character that neither ASCII nor Latin-1 has.
Screen sample() {
  Screen s;
  s.text(1, 1, "\xC9\xCD\xCD\xBB \x82t\x82 \xAB \xE3", 0x1F);
  return s;
}

// What the console wrote for the sample screen, without the colours (SGR) between the glyphs.
std::string drawn(const char* type = "xterm-256color") {
  PtyTerminal t(type);
  t.console->present(sample());
  t.finish();
  const std::string out = t.output();
  std::string plain;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 2, "\033[") == 0) {
      const std::size_t end = out.find_first_of("@ABCDEFGHIJKLMNOPQRSTUVWXYZ`abcdefghijklmnopqrstuvwxyz{|}~", i + 2);
      if (end != std::string::npos && out[end] == 'm') {
        i = end;
        continue;
      }
    }
    plain += out[i];
  }
  return plain;
}

// The output readable in a failure's message.
std::string visible(const std::string& bytes) {
  std::string v;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      v += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      v += hex;
    }
  }
  return v;
}

bool hasUtf8(const std::string& bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

TEST(CursesConsoleLocale, OnlyALocaleThatNamesAnotherCharacterSetIsNotUtf8) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> set;
    bool utf8;
  };
  const Case cases[] = {
      {"nothing set (a bare shell, CI)", {}, true},
      {"LANG empty", {{"LANG", ""}}, true},
      {"a UTF-8 locale this machine lacks", {{"LANG", "xx_YY.UTF-8"}}, true},
      {"C.UTF-8", {{"LANG", "C.UTF-8"}}, true},
      {"LC_ALL=C", {{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, false},
      {"LANG=POSIX", {{"LANG", "POSIX"}}, false},
      {"LC_CTYPE=C under a UTF-8 LANG", {{"LANG", "C.UTF-8"}, {"LC_CTYPE", "C"}}, false},
      {"LC_ALL=C.UTF-8 over LANG=C", {{"LANG", "C"}, {"LC_ALL", "C.UTF-8"}}, true},
      {"a Latin-1 locale this machine lacks", {{"LANG", "de_DE.ISO-8859-1"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Locale locale(c.set);
    const std::string out = drawn();
    if (c.utf8) {
      EXPECT_NE(out.find("\u2554\u2550\u2550\u2557 \u00E9t\u00E9 \u00BD \u03C0"), std::string::npos);
    } else {
      // The frame in the line drawing of the terminal (xterm's: ESC ( 0), the letters as ASCII, and
      // what the drawing has of the rest.
      EXPECT_NE(out.find("\033(0lqqk\033(B ete / \033(0{"), std::string::npos) << visible(out);
      EXPECT_FALSE(hasUtf8(out)) << visible(out);
    }
  }
}

// A terminal whose line drawing lacks corners (vt52) gets what it has, and ASCII for the rest.
TEST(CursesConsoleLocale, WhatTheLineDrawingLacksIsAscii) {
  Locale locale(std::map<std::string, std::string>{{"LC_ALL", "C"}});
  const std::string out = drawn("vt52");
  EXPECT_NE(out.find("+\033Fpp\033G+ ete / p"), std::string::npos) << visible(out);
  EXPECT_FALSE(hasUtf8(out));
}

TEST(CursesConsoleLocale, KeysOfAnAsciiTerminal) {
  Locale locale(std::map<std::string, std::string>{{"LC_ALL", "C"}});
  PtyTerminal t("xterm-256color");
  const long bells = t.bells();
  // A byte past ASCII is no character here; one of 0x80-0x9F is a C1 control all the same.
  for (const char* bytes : {"\xE9", "a\x9B", "A\x9B", "31mb"}) t.send(bytes);
  EXPECT_EQ(t.nextKey(), 'a');
  EXPECT_EQ(t.nextKey(), kUp);
  EXPECT_EQ(t.nextKey(), 'b');
  EXPECT_EQ(t.bellsReaching(bells + 1), bells + 1);
}

// A Latin-1 locale of the test's own, where the machine can make one: none is installed on a fresh
// one.
std::optional<std::filesystem::path> latin1Locale(const std::filesystem::path& dir) {
  const std::string out = (dir / "en_US.ISO-8859-1").string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execlp("localedef", "localedef", "-i", "en_US", "-f", "ISO-8859-1", out.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return dir;
}

TEST(CursesConsoleLocale, ALatin1TerminalGetsItsOwnLettersAndLineDrawing) {
  testing::TempDir dir;
  auto path = latin1Locale(dir.path());
  if (!path) GTEST_SKIP() << "localedef cannot make a Latin-1 locale here";
  Locale locale({{"LOCPATH", path->string()}, {"LANG", "en_US.ISO-8859-1"}});
  {
    const std::string out = drawn();
    // é and ½ as Latin-1 bytes; π, which Latin-1 lacks, in the line drawing.
    EXPECT_NE(out.find("\033(0lqqk\033(B \xE9t\xE9 \xBD \033(0{"), std::string::npos) << visible(out);
    EXPECT_EQ(out.find('\xE2'), std::string::npos) << "a UTF-8 lead byte";
  }
  PtyTerminal t("xterm-256color");
  for (const char* bytes : {"\xE9\xBD\x9B", "B"}) t.send(bytes);
  EXPECT_EQ(t.nextKey(), 0x82);  // é
  EXPECT_EQ(t.nextKey(), 0xAB);  // ½
  EXPECT_EQ(t.nextKey(), kDown);
}

}  // namespace
}  // namespace kx
