// "Report Definitions List": its window, the next instruction number for an add, and the page
// rebuilt after the form wrote.
#include "data/globals.h"
#include "tests/scenario/reports_list_fixture.h"

namespace kx::testing {
namespace {

// Runs SHO_REPORTS2 on keys queued beforehand and compares what it paints with what it stores. A
// test fills the file with addReport or addItems, queues its keys, and only then calls run, which
// gives false when the keys run out with the list or its form still waiting, and true once the
// procedure has ended. The outcome is then read from the screen left standing, from text shown
// earlier in the run, and from the file, whose records reportsInFile gives in description order.
class ReportDefinitionsList : public ReportsListScenario {
 protected:
  // The form's instruction number, while it is open over the list.
  std::string formNumber() const { return text(11, 51, 5); }
};

TEST_F(ReportDefinitionsList, ShowsItsWindowCellByCell) {
  // A plain byte sort would put payroll after Sales by region, because capitals come before small
  // letters in ASCII; these three names tell the two orders apart.
  addReport({"Sales by region", 1});
  addReport({"Banking", 2});
  addReport({"payroll", 7});
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_EQ(listRow(1), "╔════════════════════════════════════════════════════════════════════════╗");
  EXPECT_EQ(listRow(2), "║                         Report Definitions List                        ║");
  EXPECT_EQ(listRow(3), "║                                                                        ║");
  EXPECT_EQ(listRow(4), "║       Locate:                                                          ║");
  EXPECT_EQ(listRow(6), "║       Report Names                                       INST #        ║");
  EXPECT_EQ(listRow(7), "║      ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀      ║");
  // Description order, without regard to case.
  EXPECT_EQ(listRow(8), "║       Banking                                                2         ║");
  EXPECT_EQ(listRow(9), "║       payroll                                                7         ║");
  EXPECT_EQ(listRow(10), "║       Sales by region                                        1         ║");
  EXPECT_EQ(listRow(11), "║                                                                        ║");
  EXPECT_EQ(listRow(20), "║                                                                        ║");
  EXPECT_EQ(listRow(21), "╟────────────────────────────────────────────────────────────────────────╢");
  EXPECT_EQ(listRow(22), "║         INS to Add         Enter to Change      Esc to Quit            ║");
  EXPECT_EQ(listRow(23), "║                                                                        ║");
  EXPECT_EQ(listRow(24), "║         DEL to Delete                                                  ║");
  EXPECT_EQ(listRow(25), "╚════════════════════════════════════════════════════════════════════════╝");
  // The high hex digit of an attribute is the background, the low one the text: 0x1F is bright
  // white on blue, 0x70 black on light grey. No sample lies on window row 8, where the bar stands;
  // barRow checks that.
  struct Colour {
    int row, col;  // window coordinates
    Attr attr;
  };
  // clang-format off
  const Colour colours[] = {
      {1, 1, 0x1E},   {13, 74, 0x1E}, {21, 1, 0x1E},  {21, 2, 0x1E},  {21, 74, 0x1E},
      {25, 1, 0x1E},  {2, 27, 0x1F},  {4, 9, 0x1F},   {4, 17, 0x1F},  {3, 40, 0x1F},
      {6, 6, 0x1F},   {6, 7, 0x70},   {6, 9, 0x70},   {6, 60, 0x70},  {6, 68, 0x70},
      {6, 69, 0x1F},  {7, 7, 0x70},   {7, 8, 0x71},   {7, 67, 0x71},  {7, 68, 0x70},
      {9, 9, 0x70},   {9, 60, 0x70},  {20, 7, 0x70},  {20, 68, 0x70}, {22, 11, 0x1F},
      {22, 15, 0x1B}, {22, 30, 0x1F}, {22, 36, 0x1B}, {22, 51, 0x1F}, {22, 55, 0x1B},
      {24, 11, 0x1F}, {24, 15, 0x1B}, {24, 23, 0x1B},
  };
  // clang-format on
  for (const Colour& c : colours)
    EXPECT_EQ(listAttr(c.row, c.col), c.attr) << "window row " << c.row << " col " << c.col;
  EXPECT_EQ(barRow(), 1);
  // The cursor waits on the locator.
  EXPECT_TRUE(screen().cursorVisible());
  EXPECT_EQ(screen().cursorRow(), 4);
  EXPECT_EQ(screen().cursorCol(), 20);
}

// The form opens without a key being pressed. With no record in the file the number starts at 1.
TEST_F(ReportDefinitionsList, AnEmptyFileOpensTheAddFormWithNumberOne) {
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_EQ(formNumber(), "    1");
  EXPECT_EQ(text(8, 29, 25), "Update Report Definitions");

  // The first run wrote nothing, so the file is still empty and the form is there to take these
  // keys.
  type("First");
  press(kAccept);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_EQ(page(), std::vector<std::string>{"First"});
  EXPECT_EQ(numberAt(1), "    1");
  EXPECT_EQ(barRow(), 1);
}

TEST_F(ReportDefinitionsList, AnEmptyFileLeftEmptyEndsTheList) {
  press(kEsc);
  EXPECT_TRUE(run("SHO_REPORTS2"));
  EXPECT_TRUE(reportsInFile().empty());
  // The form leaves GLO.ACTION on its mode after Esc, so the list has to clear it before it ends.
  EXPECT_EQ(GLO.ACTION, kActionNone);
}

// Gaps are not filled: with 7, 1 and 2 in use the add gets 8, although 3 is free.
TEST_F(ReportDefinitionsList, AnAddGetsTheHighestNumberPlusOne) {
  addReport({"Alpha", 7});
  addReport({"Beta", 1});
  addReport({"Gamma", 2});
  pressThenWait(kIns);
  type("Delta");
  press(kAccept);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  // The form has closed by now; shown also finds text from earlier screens of the run.
  EXPECT_TRUE(shown(11, 51, "    8"));
  EXPECT_EQ(reportsInFile(), (std::vector<StoredReport>{{"Alpha", 7}, {"Beta", 1}, {"Delta", 8}, {"Gamma", 2}}));
}

TEST_F(ReportDefinitionsList, AfterTheHighestIsDeletedTheNextAddTakesTheHighestLeftPlusOne) {
  addReport({"Alpha", 7});
  addReport({"Beta", 1});
  addReport({"Gamma", 2});
  // The bar starts on row 1, which is Alpha in description order. Once 7 is gone the highest
  // number left is 2, so the add gets 3.
  press(kDel);
  press(kEnter);  // confirms: Alpha, number 7, is gone
  pressThenWait(kIns);
  type("Delta");
  press(kAccept);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_EQ(reportsInFile(), (std::vector<StoredReport>{{"Beta", 1}, {"Delta", 3}, {"Gamma", 2}}));
}

TEST_F(ReportDefinitionsList, TheAddedRecordComesIntoRowOneOrOntoTheLastPage) {
  addItems(30);
  pressThenWait(kIns);
  type("Item 10a");
  press(kAccept);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  // A page has 13 rows. Items 11 to 29 follow the new record, enough to fill the page below it, so
  // it can stand on row 1.
  EXPECT_EQ(descrAt(1), "Item 10a");
  EXPECT_EQ(numberAt(1), "   31");
  EXPECT_EQ(descrAt(2), "Item 11");
  EXPECT_EQ(barRow(), 1);

  // Among the last 12 records: the last page, with the new record's row highlighted.
  pressThenWait(kIns);
  type("Item 25a");
  press(kAccept);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  // The last 13 of 32 records are Items 18 to 29 and Item 25a. Eight of them, 18 to 25, come
  // before the new one, which puts it on row 9.
  EXPECT_EQ(descrAt(1), "Item 18");
  EXPECT_EQ(descrAt(9), "Item 25a");
  EXPECT_EQ(descrAt(13), "Item 29");
  EXPECT_EQ(barRow(), 9);
}

TEST_F(ReportDefinitionsList, AChangedDescriptionMovesTheRecordAndThePageFollowsIt) {
  addItems(30);
  pressThenWait(kEnter);
  // Typed text goes in before the old, so Item 00 becomes Zz Item 00 and sorts last. Its number,
  // 1, shows that it is still the same record.
  type("Zz ");
  press(kAccept);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_EQ(descrAt(1), "Item 18");
  EXPECT_EQ(descrAt(13), "Zz Item 00");
  EXPECT_EQ(numberAt(13), "    1");
  EXPECT_EQ(barRow(), 13);
}

TEST_F(ReportDefinitionsList, ADeleteKeepsTheHighlightOnItsRow) {
  addItems(30);
  // Three steps down from row 1 reach Item 03. After the delete Item 04 moves up into row 4, under
  // a bar that has not moved.
  press(kDown, 3);
  press(kDel);
  press(kEnter);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_EQ(descrAt(1), "Item 00");
  EXPECT_EQ(descrAt(4), "Item 04");
  EXPECT_EQ(barRow(), 4);
  EXPECT_EQ(reportsInFile().size(), 29u);
}

// Number 6 is free here, but an add takes the highest plus one, and 100000 would not fit the five
// columns of the number.
TEST_F(ReportDefinitionsList, WithNumber99999TakenAnAddIsRefusedAndNothingIsWritten) {
  addReport({"First", 5});
  addReport({"Last", 99999});
  pressThenWait(kIns);
  press(kEnter);  // the notice's key
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_TRUE(shown(12, 18, "No instruction number is left for a new report:"));
  EXPECT_FALSE(shown(8, 29, "Update Report Definitions"));
  EXPECT_EQ(page(), (std::vector<std::string>{"First", "Last"}));
  EXPECT_EQ(numberAt(2), "99999");
  EXPECT_EQ(barRow(), 1);
  EXPECT_EQ(reportsInFile(), (std::vector<StoredReport>{{"First", 5}, {"Last", 99999}}));
}

}  // namespace
}  // namespace kx::testing
