// The help file's sections, and the help window over the screen.
#include "runtime/ui/help.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "runtime/terminal/keys.h"
#include "runtime/terminal/script_console.h"
#include "runtime/terminal/text.h"
#include "runtime/ui/runtime.h"
#include "tests/testing/temp_dir.h"

namespace kx {
namespace {

using Lines = std::vector<std::string>;

// One file text serves all the cases. Text before the first heading belongs to no section, and a
// section runs to the next heading or to the end of the file.
TEST(HelpSection, TakesTheLinesUnderItsHeading) {
  const std::string file =
      "A note before the first section is no part of any.\n"
      "[FIRST]\n"
      "one\n"
      "  two, indented\n"
      "\n"
      "[MIDDLE]\n"
      "\n"
      "after a blank line\n"
      "[ not a heading ]\n"
      "[LAST]\n"
      "last line\n"
      "\n";
  struct Case {
    const char* name;
    Lines want;
  };
  // Blank lines at a section's end are dropped, as after FIRST and LAST, but one at its start is
  // kept, as in MIDDLE. Case is ignored in the name, so "last" finds LAST; an unknown or empty
  // name gives no lines.
  const Case cases[] = {
      {"FIRST", {"one", "  two, indented"}},
      {"MIDDLE", {"", "after a blank line", "[ not a heading ]"}},
      {"LAST", {"last line"}},
      {"last", {"last line"}},
      {"MISSING", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(helpSection(file, c.name), c.want);
  }
}

TEST(HelpSection, ReadsUtf8WithAnyLineEnds) {
  // A byte order mark, CR LF line ends, a heading with blanks after it, a tab, a letter that code
  // page 437 has and one it has not.
  const std::string file = "\xEF\xBB\xBF[A]  \r\ncaf\xC3\xA9  \r\n\tx\r\n\xE2\x82\xAC\r\n[B]\r\n";
  // The bytes C3 A9 become the single byte 82, the tab fills out to eight blanks, the euro sign
  // becomes a question mark, and blanks at a line's end go.
  EXPECT_EQ(helpSection(file, "A"), (Lines{"caf\x82", "        x", "?"}));
  // A heading that ends the file without a line end is still no text.
  EXPECT_EQ(helpSection("[A]", "A"), Lines{});
}

TEST(HelpFile, HasASectionForEveryScreen) {
  std::ifstream in(KX_FIXTURES_DIR "/../../help/RAZ.HLP", std::ios::binary);
  // Stops here if the file cannot be opened; otherwise every name below would fail for the same
  // reason.
  ASSERT_TRUE(in);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  for (const char* name : {"REPORTS", "REPORTS2", "REPORTS3", "RPTDEFL", "RPTDEFF", "INSTRL", "INSTRF"})
    EXPECT_FALSE(helpSection(text, name).empty()) << name;
}

class HelpWindow : public ::testing::Test {
 protected:
  HelpWindow() {
    installConsole(console, clock);
    setHelpFile("RAZ.HLP");
    // This text lies where the box will be drawn, so a window that fails to restore what it
    // covered is noticed.
    screen().text(3, 7, "what was there", 0x1B);
    screen().cursorAt(10, 20);
    // A key code set beforehand shows whether the keys read inside the window leak out to the
    // caller.
    setKeycode(kF4);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // showHelp reads it.
  void writeHelp(const std::string& text) { std::ofstream("RAZ.HLP", std::ios::binary) << text; }
  // The text on a row of the box.
  std::string boxRow(const Screen& s, int row) { return s.row(row).substr(6, 68); }

  testing::TempDir dir;
  // The clock must be declared before the console, which is built on it.
  FakeClock clock;
  ScriptConsole console{clock};
};

TEST_F(HelpWindow, ShowsTheSectionScrollsItAndPutsTheScreenBack) {
  std::string text = "[OTHER]\nnot this\n[LONG]\n";
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
  // Wider than the box: wrapped after the last word that fits.
  text += std::string(66, 'w') + " tail\n";
  writeHelp(text);
  const Screen before = screen();
  // The keys are queued first because showHelp returns only once the window is closed. Each frame
  // is the screen before its key acts: frame 1 shows the effect of Down, frame 2 that of End.
  console.press(kDown);
  console.press(kEnd);
  console.press(kEsc);
  showHelp("LONG");

  const auto& frames = console.frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_NE(frames[0].row(2).find(" Help "), std::string::npos);
  EXPECT_EQ(boxRow(frames[0], 3), padTo("line 1", 68));
  EXPECT_EQ(boxRow(frames[0], 21), padTo("line 19", 68));
  EXPECT_NE(frames[0].row(23).find("Esc to return"), std::string::npos);
  EXPECT_EQ(frames[0].at(3, 7).attr, 0x30);
  EXPECT_FALSE(frames[0].cursorVisible());
  EXPECT_EQ(boxRow(frames[1], 3), padTo("line 2", 68));
  // The box shows 19 rows, 3 to 21, so End puts the wrapped line's two parts at the bottom.
  EXPECT_EQ(boxRow(frames[2], 20), padTo(std::string(66, 'w') + " ", 68));
  EXPECT_EQ(boxRow(frames[2], 21), padTo("tail", 68));

  EXPECT_EQ(screen(), before);
  EXPECT_EQ(keycode(), kF4);
  EXPECT_TRUE(console.exhausted());
}

TEST_F(HelpWindow, SaysSoWhenThereIsNoHelp) {
  struct Case {
    const char* what;
    std::string file;  // empty: no help file at all
    std::string name;
    std::string notice;
  };
  const Case cases[] = {
      {"no file", "", "REPORTS", "Help file RAZ.HLP not found"},
      {"no section", "[REPORTS]\nhelp\n", "NOPE", "No help for NOPE"},
      {"empty section", "[NOPE]\n\n[REPORTS]\nhelp\n", "NOPE", "No help for NOPE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears away the file of the case before, so that "no file" holds whatever the order of the
    // cases.
    std::remove("RAZ.HLP");
    if (!c.file.empty()) writeHelp(c.file);
    const Screen before = screen();
    console.press(kF1);
    showHelp(c.name);
    EXPECT_EQ(boxRow(console.frames().back(), 4), centre(c.notice, 68));
    EXPECT_EQ(screen(), before);
  }
}

TEST_F(HelpWindow, TheDataDirectorysCopyComesFirstThenTheInstalledOne) {
  namespace fs = std::filesystem;
  const fs::path installed = dir.path() / "share";
  fs::create_directory(installed);
  std::ofstream(installed / "RAZ.HLP") << "[A]\ninstalled\n";
  setHelpFallback(installed.string());
  // The first pass leaves only the installed copy to be found; the second has both, and the local
  // one must win.
  for (const char* here : {"", "[A]\nhere\n"}) {
    SCOPED_TRACE(here);
    std::remove("RAZ.HLP");
    if (*here) writeHelp(here);
    console.press(kEsc);
    showHelp("A");
    EXPECT_EQ(clip(boxRow(console.frames().back(), 3)), *here ? "here" : "installed");
  }
  // Neither there: the notice says where it looked, a path too long for it by its end.
  std::remove("RAZ.HLP");
  fs::remove(installed / "RAZ.HLP");
  const std::string deep = "/" + std::string(70, 'd') + "/kxshell";
  setHelpFallback(deep);
  console.press(kEsc);
  showHelp("A");
  const Screen& shown = console.frames().back();
  EXPECT_EQ(boxRow(shown, 4), centre("Help file RAZ.HLP not found", 68));
  EXPECT_EQ(boxRow(shown, 5), centre("in " + fs::current_path().string(), 68));
  // "nor in ..." takes 10 of the 68 columns, leaving 58 for the path's end: 50 of the d's and
  // "/kxshell".
  EXPECT_EQ(boxRow(shown, 6), "nor in ..." + deep.substr(deep.size() - 58));
}

TEST_F(HelpWindow, PutsTheScreenBackWhenTheKeyWaitEnds) {
  writeHelp("[A]\ntext\n");
  const Screen before = screen();
  // No key is queued, so the wait throws out of showHelp; screen and key code must be put back on
  // that way out too.
  EXPECT_THROW(showHelp("A"), ScriptExhausted);
  EXPECT_EQ(screen(), before);
  EXPECT_EQ(keycode(), kF4);
}

}  // namespace
}  // namespace kx
