// The mouse in KX Shell's own screens: a click chooses a menu item, highlights a list row, goes to
// a form's field; a double click on a list row acts as Enter; the wheel as Up and Down. No click
// ever reaches a record, and none confirms a delete.
#include "data/globals.h"
#include "runtime/ui/procedures.h"
#include "tests/scenario/reports_list_fixture.h"

namespace kx::testing {
namespace {

// Screen places: the menu's items start at column 29 of rows 12, 14, 16 and 20; the lists' rows
// are screen rows 8 to 20 from column 11; the report form's fields are at column 14 of row 12
// (description) and column 21 of rows 14, 15, 17 and 18.
constexpr int kMenuCol = 29;
constexpr int kListCol = 11;
int listScreenRow(int i) { return 7 + i; }

class Mouse : public ReportsListScenario {};

TEST_F(Mouse, AClickOnAMenuItemChoosesItAndTheWheelMovesTheHighlight) {
  std::vector<std::string> calls;
  for (const char* name : {"SHO_REPORTS", "SHO_INSTRUCT", "SHO_REPORTS2"})
    registerProcedure(name, [&calls, name] { calls.push_back(name); });
  click(13, kMenuCol);       // between two items
  click(16, kMenuCol + 20);  // on the last letter of "3. Report Definitions"
  wheelDown(1, 1);
  wheelDown(1, 1);
  press(kEnter);
  click(20, kMenuCol);  // "X. Quit KX Shell"
  EXPECT_TRUE(run("RAZ_MENU"));
  EXPECT_EQ(calls, (std::vector<std::string>{"SHO_REPORTS2", "SHO_REPORTS"}));
  EXPECT_TRUE(console.exhausted());
}

TEST_F(Mouse, AClickHighlightsAListRowAndADoubleClickThereOpensItsForm) {
  addItems(20);
  click(listScreenRow(3), kListCol);
  pressThenWait(kDel);
  press(kEnter);  // the delete form confirms
  doubleClick(listScreenRow(2), kListCol + 30);
  pause(60);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_EQ(text(12, 14, 7), "Item 01") << "the change form of the row double-clicked";
  EXPECT_EQ(GLO.ACTION, kActionChange);
  std::vector<std::string> left;
  for (const StoredReport& r : reportsInFile()) left.push_back(r.descr);
  EXPECT_EQ(left.size(), 19u);
  EXPECT_EQ(left[2], "Item 03") << "Item 02 was deleted";
}

TEST_F(Mouse, TheWheelScrollsTheListAsUpAndDownDo) {
  addItems(20);
  // 12 to the last row, 3 more scroll by a row each.
  for (int i = 0; i < 15; ++i) wheelDown(listScreenRow(1), kListCol);
  wheelUp(listScreenRow(1), kListCol);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_EQ(descrAt(1), "Item 03");
  EXPECT_EQ(barRow(), 12);
}

TEST_F(Mouse, ADoubleClickOnAMenuItemOpensTheListAndNoForm) {
  addItems(20);
  // The second click of the double lands on the list the first one opened, on its ninth row.
  doubleClick(16, kMenuCol);
  pause(60);
  EXPECT_FALSE(run("RAZ_MENU"));
  EXPECT_EQ(text(2, 30, 23), "Report Definitions List");
  EXPECT_EQ(barRow(), 9);
}

TEST_F(Mouse, AClickGoesToAFormsFieldAndWhatIsTypedThereIsSaved) {
  addReport({"Alpha", 1});
  pressThenWait(kIns);
  // The description is needed before the form goes on past it.
  click(14, 21);
  type("Sales");
  click(14, 25);  // Report Path, past its text
  type("/srv/rpt/");
  click(18, 21);  // Database .DEF
  type("SHOP.DEF");
  click(12, 14);  // back to the description, at its start
  type("Daily ");
  press(kAccept);
  press(kEsc);
  EXPECT_TRUE(run("SHO_REPORTS2"));
  EXPECT_TRUE(shown(9, 26, centre("Description is required", 30)));
  const std::vector<StoredReport> want = {
      {"Alpha", 1},
      {"Daily Sales", 2, "/srv/rpt/", "", "", "SHOP.DEF", ""},
  };
  EXPECT_EQ(reportsInFile(), want);
}

TEST_F(Mouse, NoClickConfirmsADelete) {
  addItems(2);
  pressThenWait(kDel);
  click(12, 14);
  doubleClick(12, 14);
  doubleClick(14, 21);
  wheelDown(12, 14);
  press(kReject);
  press(kEsc);
  EXPECT_TRUE(run("SHO_REPORTS2"));
  EXPECT_EQ(reportsInFile().size(), 2u);
  EXPECT_EQ(console.bells(), 0);
}

}  // namespace
}  // namespace kx::testing
