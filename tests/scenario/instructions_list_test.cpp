// "Report Instructions List": the definitions list with its own title, divider and form.
#include "data/globals.h"
#include "tests/scenario/reports_list_fixture.h"

namespace kx::testing {
namespace {

class InstructionsList : public ReportsListScenario {
 protected:
  // The instructions form's number, while it is open over the list.
  std::string formNumber() const { return text(3, 9, 5); }
};

// Columns 2 to 9 of the divider are bright white (0x1F). The cells checked around them, 1, 10, 73
// and 74, stay 0x1E, so a piece painted one column too wide fails.
TEST_F(InstructionsList, HasItsOwnTitleAndAPieceOfTheDividerInBrightWhite) {
  addReport({"Banking", 2});
  EXPECT_FALSE(run("SHO_INSTRUCT"));
  EXPECT_EQ(listRow(2), "║                        Report Instructions List                        ║");
  EXPECT_EQ(listRow(8), "║       Banking                                                2         ║");
  EXPECT_EQ(listRow(21), "╟────────────────────────────────────────────────────────────────────────╢");
  EXPECT_EQ(listRow(22), "║         INS to Add         Enter to Change      Esc to Quit            ║");
  EXPECT_EQ(listAttr(21, 1), 0x1E);
  for (int c = 2; c <= 9; ++c) EXPECT_EQ(listAttr(21, c), 0x1F) << "column " << c;
  EXPECT_EQ(listAttr(21, 10), 0x1E);
  EXPECT_EQ(listAttr(21, 73), 0x1E);
  EXPECT_EQ(listAttr(21, 74), 0x1E);
  EXPECT_EQ(barRow(), 1);
}

TEST_F(InstructionsList, AnEmptyFileOpensTheInstructionsFormWithNumberOne) {
  // No key is scripted before this, so the form has to open by itself when the list has no record.
  EXPECT_FALSE(run("SHO_INSTRUCT"));
  EXPECT_EQ(formNumber(), "    1");
  EXPECT_EQ(text(2, 32, 19), "Update Instructions");
}

TEST_F(InstructionsList, AnAddMakesAWholeRecordWithTheNextNumberAndBlankPaths) {
  addReport({"Banking", 4, "/rpt/", "BANK.DEF", "/db/", "BANK.DEF"});
  pressThenWait(kIns);
  type("Payroll");
  // This Tab goes from the description to the text box; the one after the text leaves the box and
  // writes the record.
  press(kTab);
  type("Run on Fridays.");
  press(kTab);
  EXPECT_FALSE(run("SHO_INSTRUCT"));
  // The form has closed by now, so its number is looked for among the earlier frames, not on the
  // last screen.
  EXPECT_TRUE(shown(3, 9, "    5"));
  EXPECT_EQ(page(), (std::vector<std::string>{"Banking", "Payroll"}));
  EXPECT_EQ(barRow(), 2);
  EXPECT_EQ(reportsInFile()[1], (StoredReport{"Payroll", 5, "", "", "", "", "Run on Fridays."}));
}

TEST_F(InstructionsList, ADescriptionChangeMovesTheReportInTheList) {
  addItems(5);
  press(kDown);
  pressThenWait(kEnter);
  press(kDel, 7);  // "Item 01" gone
  type("Zebra");
  press(kAccept);
  EXPECT_FALSE(run("SHO_INSTRUCT"));
  EXPECT_EQ(page(), (std::vector<std::string>{"Item 00", "Item 02", "Item 03", "Item 04", "Zebra"}));
  // Item 01 was made with number 2. Finding 2 beside Zebra shows that the same record moved and no
  // new one was added.
  EXPECT_EQ(numberAt(5), "    2");
  EXPECT_EQ(barRow(), 5);
}

TEST_F(InstructionsList, ADeleteRemovesTheReportFromBothLists) {
  addReport({"Banking", 1, "/rpt/", "BANK.DEF", "/db/", "BANK.DEF", "Check totals."});
  addReport({"Payroll", 2});
  press(kDel);
  press(kEnter);
  EXPECT_FALSE(run("SHO_INSTRUCT"));
  EXPECT_EQ(page(), std::vector<std::string>{"Payroll"});
  // Both lists read the same file, so the delete must have taken the whole record, paths included,
  // not just its instructions.
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_EQ(page(), std::vector<std::string>{"Payroll"});
  EXPECT_EQ(reportsInFile(), (std::vector<StoredReport>{{"Payroll", 2}}));
}

}  // namespace
}  // namespace kx::testing
