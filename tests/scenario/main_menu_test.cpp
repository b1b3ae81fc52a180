// The "Reports Menu": its window cell by cell and its keys.
#include "runtime/ui/procedures.h"
#include "runtime/ui/window.h"
#include "tests/testing/scenario.h"

namespace kx::testing {
namespace {

// The three list procedures are replaced by stubs that only record their names, so these tests
// drive the menu alone and calls shows which items were chosen and in what order.
class MainMenu : public Scenario {
 protected:
  MainMenu() {
    for (const char* name : {"SHO_REPORTS", "SHO_INSTRUCT", "SHO_REPORTS2"})
      registerProcedure(name, [this, name] { calls.push_back(name); });
  }
  std::vector<std::string> calls;
};

TEST_F(MainMenu, ShowsItsWindowCellByCell) {
  // No key is queued, so run returns false with the menu still open, and its window stays on the
  // screen for the checks below.
  EXPECT_FALSE(run("RAZ_MENU"));
  // 45 columns centred on 80: screen columns 18 to 62.
  EXPECT_EQ(text(1, 18, 45), "╔" + std::string() + "═══════════════════════════════════════════╗");
  EXPECT_EQ(text(2, 18, 45), "║                  KX Shell                 ║");
  EXPECT_EQ(text(3, 18, 45), "║                Reports Menu               ║");
  EXPECT_EQ(text(4, 18, 45), "║    ┌─────────────────────────────────┐    ║");
  EXPECT_EQ(text(5, 18, 45), "║    │   At The SEND Reports List,     │    ║");
  EXPECT_EQ(text(6, 18, 45), "║    │   Decide where to Send Report   │    ║");
  EXPECT_EQ(text(8, 18, 45), "║    │      TO:  Printer               │    ║");
  EXPECT_EQ(text(9, 18, 45), "║    │           Screen                │    ║");
  EXPECT_EQ(text(10, 18, 45), "║    │           Disk File             │    ║");
  EXPECT_EQ(text(12, 18, 45), "║    │     1. SEND Reports List        │    ║");
  EXPECT_EQ(text(14, 18, 45), "║    │     2. Report Instructions      │    ║");
  EXPECT_EQ(text(16, 18, 45), "║    │     3. Report Definitions       │    ║");
  EXPECT_EQ(text(20, 18, 45), "║    │     X. Quit KX Shell            │    ║");
  EXPECT_EQ(text(22, 18, 45), "║    └─────────────────────────────────┘    ║");
  EXPECT_EQ(text(23, 18, 45), "║             ↑ ↓ to Point and              ║");
  EXPECT_EQ(text(24, 18, 45), "║             ENTER to Select               ║");
  EXPECT_EQ(text(25, 18, 45), "╚═══════════════════════════════════════════╝");
  // Several samples sit on both sides of a colour change, so a fill one column too wide or too
  // narrow fails: in row 5, columns 8 and 38 are the ends of the 0x70 area and 7 and 39 lie just
  // outside it. Adding 17 turns a window column into a screen column, 8 into 25; rows need no
  // shift.
  struct Colour {
    int row, col;  // window coordinates
    Attr attr;
  };
  // clang-format off
  const Colour colours[] = {
      {1, 1, 0x1E},  {2, 2, 0x1B},  {2, 20, 0x1B}, {4, 6, 0x1E},  {5, 6, 0x1E},
      {5, 7, 0x1B},  {5, 8, 0x70},  {5, 10, 0x70}, {5, 38, 0x70}, {5, 39, 0x1B},
      {14, 12, 0x70}, {21, 8, 0x70}, {23, 15, 0x1E}, {23, 19, 0x1B}, {24, 15, 0x1E},
      {24, 21, 0x1B}, {25, 45, 0x1E},
  };
  // clang-format on
  for (const Colour& c : colours)
    EXPECT_EQ(attr(c.row, c.col + 17), c.attr) << "window row " << c.row << " col " << c.col;
  // The user starts on the first item, highlighted.
  EXPECT_EQ(attr(12, 12 + 17), 0x1F);
  EXPECT_FALSE(screen().cursorVisible());
}

TEST_F(MainMenu, EndsAtOnceOnEscTheRejectKeyOrTheQuitItem) {
  // Three Downs lead from the first item to the fourth, the quit item, which works only if each
  // run starts on the first item again. The letter x needs no Enter.
  const std::vector<std::vector<int>> ways = {{kEsc}, {kReject}, {kDown, kDown, kDown, kEnter}, {'x'}};
  for (const auto& keys : ways) {
    for (int k : keys) press(k);
    EXPECT_TRUE(run("RAZ_MENU"));
    // A key left over here would be read by the next round's menu.
    EXPECT_TRUE(console.exhausted());
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(MainMenu, EachItemCallsItsListAndTheMenuComesBack) {
  press(kEnter);
  // One Down is enough each time because the highlight stays on the item just chosen when its list
  // returns.
  press(kDown);
  press(kEnter);
  press(kDown);
  press(kEnter);
  EXPECT_FALSE(run("RAZ_MENU"));
  EXPECT_EQ(calls, (std::vector<std::string>{"SHO_REPORTS", "SHO_INSTRUCT", "SHO_REPORTS2"}));
  EXPECT_EQ(text(2, 37, 8), "KX Shell");
}

TEST_F(MainMenu, TheAcceptKeyChoosesTheHighlightedItem) {
  press(kDown);
  press(kAccept);
  EXPECT_FALSE(run("RAZ_MENU"));
  EXPECT_EQ(calls, (std::vector<std::string>{"SHO_INSTRUCT"}));
}

TEST_F(MainMenu, AKeyThatMovesBackOutOfTheMenuLandsOnTheMenuAgain) {
  // The highlight is on the first item, so moving back leaves the menu; Enter then choosing
  // SHO_REPORTS shows that it came back to that item.
  press(kShiftTab);
  press(kEnter);
  EXPECT_FALSE(run("RAZ_MENU"));
  EXPECT_EQ(calls, (std::vector<std::string>{"SHO_REPORTS"}));
}

TEST_F(MainMenu, TheKeyThatEndedAListDoesNotActOnTheMenu) {
  // A list that the user leaves with Esc, or with the reject key.
  registerProcedure("SHO_REPORTS", [this] {
    calls.push_back("SHO_REPORTS");
    // The pause takes the next key, so Esc and the reject key are read by the list and not by the
    // menu.
    Window w(WindowDesc{.rows = 5, .cols = 20, .colour = 0x1F, .elements = {Pause{1, 1}}});
    w.accept();
  });
  press(kEnter);
  press(kEsc);
  press(kEnter);
  press(kReject);
  EXPECT_FALSE(run("RAZ_MENU"));
  EXPECT_EQ(calls, (std::vector<std::string>{"SHO_REPORTS", "SHO_REPORTS"}));
  // The list's last key is still the current one, yet the menu stays open, though the same key
  // pressed in the menu itself ends it.
  EXPECT_EQ(keycode(), kReject);
  EXPECT_EQ(text(3, 35, 12), "Reports Menu");
}

}  // namespace
}  // namespace kx::testing
