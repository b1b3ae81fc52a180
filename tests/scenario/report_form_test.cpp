// "Update Report Definitions": its window, the three modes, the delete confirmation, refusals and
// the halt on a failed write.
#include "data/globals.h"
#include "runtime/files/data_file_testing.h"
#include "runtime/ui/halt.h"
#include "tests/scenario/report_records.h"
#include "tests/testing/scenario.h"

namespace kx::testing {
namespace {

// The form is 15 x 76, centred: screen rows 6 to 20, columns 3 to 78.
class ReportForm : public Scenario {
 protected:
  // The tests run UPD_REPORTS directly, with no list in front of it, so REPORTS has to be open
  // before they add records or choose the one to work on.
  ReportForm() { openReports(); }

  // Takes a window row and gives the full width of the form: window row 6 is screen row 11,
  // starting at screen column 3.
  std::string formRow(int r) const { return text(r + 5, 3, 76); }
  // Turns window coordinates into screen ones: (7, 12), the first column of Description, is screen
  // (12, 14).
  Attr formAttr(int r, int c) const { return attr(r + 5, c + 2); }
  // The message field is 30 columns wide and its text is centred, so a comparison has to include
  // the blanks on both sides. "Record will be Changed" has 22 characters and gets 4 on each side.
  static std::string messageLine(const std::string& m) { return centre(m, 30); }
  bool messageShown(const std::string& m) const { return shown(4 + 5, 24 + 2, messageLine(m)); }
  // Where the cursor stood while the form last waited for a key.
  bool cursorOnDescription() const {
    // Screen (12, 14) is window row 7, column 12, where Description begins. This holds only while
    // the cursor is on the field's first character, not after typing has moved it on.
    return screen().cursorVisible() && screen().cursorRow() == 12 && screen().cursorCol() == 14;
  }

  const StoredReport& sales = kSales;
};

TEST_F(ReportForm, ShowsItsWindowCellByCell) {
  startOn(kActionChange, addReport(sales));
  EXPECT_FALSE(run("UPD_REPORTS"));
  EXPECT_EQ(formRow(1), "╔══════════════════════════════════════════════════════════════════════════╗");
  EXPECT_EQ(formRow(2), "║                                                                          ║");
  EXPECT_EQ(formRow(3), "║                         Update Report Definitions                        ║");
  EXPECT_EQ(formRow(4), "║                          Record will be Changed                          ║");
  EXPECT_EQ(formRow(5), "║                                                                          ║");
  EXPECT_EQ(formRow(6), "║          Description:     Instruction Number:     7                      ║");
  EXPECT_EQ(formRow(7), "║          Sales by region                                                 ║");
  EXPECT_EQ(formRow(8), "║                                                                          ║");
  EXPECT_EQ(formRow(9), "║    Report Path: /srv/rpt/                                                ║");
  EXPECT_EQ(formRow(10), "║   Report .DEF : SALES.DEF                                                ║");
  EXPECT_EQ(formRow(11), "║                                                                          ║");
  EXPECT_EQ(formRow(12), "║  Database Path: /srv/db/                                                 ║");
  EXPECT_EQ(formRow(13), "║ Database .DEF : SHOP.DEF                                                 ║");
  EXPECT_EQ(formRow(14), "║                                                                          ║");
  EXPECT_EQ(formRow(15), "╚══════════════════════════════════════════════════════════════════════════╝");
  // Background is the high digit, text the low one: 0x4F is bright white on red for frame, title
  // and values, 0x47 light grey on red for the labels.
  struct Colour {
    int row, col;  // window coordinates
    Attr attr;
  };
  // clang-format off
  const Colour colours[] = {
      {1, 1, 0x4F},   {8, 76, 0x4F},  {15, 40, 0x4F}, {3, 27, 0x4F},  {4, 24, 0x4F},
      {6, 12, 0x47},  {6, 29, 0x47},  {6, 53, 0x4F},  {9, 6, 0x47},   {10, 5, 0x47},
      {12, 4, 0x47},  {13, 3, 0x47},  {13, 17, 0x47}, {13, 18, 0x4F},
      // Description has the cursor: black on light grey over its 50 columns; the others do not.
      {7, 11, 0x4F},  {7, 12, 0x70},  {7, 61, 0x70},  {7, 62, 0x4F},  {9, 19, 0x4F},
      {9, 73, 0x4F},  {10, 30, 0x4F}, {12, 19, 0x4F}, {13, 30, 0x4F},
  };
  // clang-format on
  for (const Colour& c : colours)
    EXPECT_EQ(formAttr(c.row, c.col), c.attr) << "window row " << c.row << " col " << c.col;
  EXPECT_TRUE(cursorOnDescription());
}

// Enter moves the cursor from Description to Report Path, and the highlight goes with it over all
// of that field, window columns 19 to 73. Description must return to 0x4F, and Report .DEF, not
// yet reached, must still have it.
TEST_F(ReportForm, TheFieldWithTheCursorIsBlackOnLightGrey) {
  startAdd(1);
  type("A");
  press(kEnter);
  EXPECT_FALSE(run("UPD_REPORTS"));
  EXPECT_EQ(formAttr(7, 12), 0x4F);
  EXPECT_EQ(formAttr(9, 19), 0x70);
  EXPECT_EQ(formAttr(9, 73), 0x70);
  EXPECT_EQ(formAttr(10, 19), 0x4F);
}

// Enter, Tab and Down each complete a field and go on to the next. Completing the fifth, Database
// .DEF, writes the record with no accept key.
TEST_F(ReportForm, AddsTheRecordWhenTheLastFieldCompletes) {
  startAdd(8);
  type("Stock");
  press(kEnter);
  type("/r/");
  press(kTab);
  type("S.DEF");
  press(kDown);
  type("/d/");
  press(kEnter);
  type("D.DEF");
  press(kEnter);
  EXPECT_TRUE(run("UPD_REPORTS"));
  // This is how the caller learns the outcome: GLO.ACTION is kActionNone after a successful write,
  // and keeps its mode when nothing was written.
  EXPECT_EQ(GLO.ACTION, kActionNone);
  // The written record is current, with its key fields in the buffer: the list finds it there.
  EXPECT_NE(REPORTS.position(), 0);
  EXPECT_EQ(REP.DESCR, "Stock");
  EXPECT_EQ(reportsInFile(), (std::vector<StoredReport>{{"Stock", 8, "/r/", "S.DEF", "/d/", "D.DEF", ""}}));
}

TEST_F(ReportForm, ChangesTheRecordAndKeepsWhatWasNotEdited) {
  std::int32_t pos = addReport(sales);
  startOn(kActionChange, pos);
  type("Big ");
  press(kAccept);
  EXPECT_TRUE(run("UPD_REPORTS"));
  EXPECT_EQ(GLO.ACTION, kActionNone);
  // The position stays the same although the description, which orders the records, has changed:
  // the record is rewritten in place, not deleted and added.
  EXPECT_EQ(REPORTS.position(), pos);
  StoredReport changed = sales;
  changed.descr = "Big Sales by region";
  EXPECT_EQ(reportsInFile(), std::vector<StoredReport>{changed});
  EXPECT_EQ(GLO.MESSAGE, "Record will be Changed");
}

TEST_F(ReportForm, TheAcceptKeyOnDescriptionWritesWithoutVisitingTheOtherFields) {
  startAdd(3);
  type("Quick");
  press(kAccept);
  // No key is waited for after the accept key: the fields behind Description were never edited.
  EXPECT_TRUE(run("UPD_REPORTS"));
  EXPECT_EQ(GLO.ACTION, kActionNone);
  EXPECT_EQ(reportsInFile(), (std::vector<StoredReport>{{"Quick", 3}}));
}

TEST_F(ReportForm, TheRejectKeyOrEscLeavesWithNothingWritten) {
  const std::int32_t pos = addReport(sales);
  struct Case {
    std::string name;
    std::int16_t mode;
    std::vector<int> keys;  // characters as their codes
  };
  // From Report Path the first Esc only goes back to Description, and the second leaves the form;
  // the reject key leaves from either field at once.
  const Case cases[] = {
      {"reject on Description", kActionAdd, {'N', 'e', 'w', kReject}},
      {"reject on a later field", kActionAdd, {'N', kEnter, '/', kReject}},
      {"Esc on Description", kActionAdd, {'N', kEsc}},
      {"Esc back through the fields", kActionAdd, {'N', kEnter, '/', kEsc, kEsc}},
      {"change, reject after edits", kActionChange, {'X', kTab, 'Y', kReject}},
      {"change, Esc", kActionChange, {'X', kEsc}},
      {"delete, reject", kActionDelete, {kReject}},
  };
  for (const Case& c : cases) {
    if (c.mode == kActionAdd)
      startAdd(8);
    else
      startOn(c.mode, pos);
    for (int k : c.keys) press(k);
    EXPECT_TRUE(run("UPD_REPORTS")) << c.name;
    EXPECT_EQ(GLO.ACTION, c.mode) << c.name;
    EXPECT_EQ(reportsInFile(), std::vector<StoredReport>{sales}) << c.name;
  }
  // Checked once after the loop, so it covers all the cases: none of these keys may ring the bell.
  EXPECT_EQ(console.bells(), 0);
}

TEST_F(ReportForm, OnlyEnterConfirmsADelete) {
  const std::int32_t pos = addReport(sales);
  const StoredReport other{"Other", 9};
  addReport(other);
  startOn(kActionDelete, pos);
  // Each of these six keys rings the bell once and leaves the form open. Esc is among them: in
  // delete mode it does not leave the form, while the reject key does.
  for (int k : {kEsc, kAccept, int('y'), kDel, kDown, kTab}) press(k);
  EXPECT_FALSE(run("UPD_REPORTS"));
  EXPECT_EQ(console.bells(), 6);
  EXPECT_TRUE(messageShown("Press Enter to Delete"));
  EXPECT_EQ(formRow(7), "║          Sales by region                                                 ║");
  EXPECT_EQ(reportsInFile(), (std::vector<StoredReport>{other, sales}));

  startOn(kActionDelete, pos);
  press(kEnter);
  EXPECT_TRUE(run("UPD_REPORTS"));
  EXPECT_EQ(GLO.ACTION, kActionNone);
  // With its record deleted, REPORTS has no current record, which position 0 stands for.
  EXPECT_EQ(REPORTS.position(), 0);
  EXPECT_EQ(reportsInFile(), std::vector<StoredReport>{other});
}

TEST_F(ReportForm, ARefusedDuplicateShowsTheErrorOnDescriptionAndARetryWrites) {
  startAdd(8);
  type("Stock");
  // The failure is set up before run and hits one write only, so the second accept key gets
  // through.
  TEST_failNextWrite(REPORTS, kDuplicateKey, "Duplicate key value");
  press(kAccept);  // refused: back on Description with the error text
  press(kEnter);   // the next field completes: the mode's message again
  press(kAccept);  // written
  EXPECT_TRUE(run("UPD_REPORTS"));
  // The form has closed by the end of the run, so the refusal can only be found among the earlier
  // screens.
  const auto& frames = console.frames();
  // Rows count from one but a string from zero: index 25 is screen column 26, where the message
  // field starts.
  auto refused = std::find_if(frames.begin(), frames.end(), [](const Screen& s) {
    return s.row(9).substr(25, 30) == centre("Duplicate key value", 30);
  });
  ASSERT_NE(refused, frames.end());
  EXPECT_EQ(refused->cursorRow(), 12);
  EXPECT_EQ(refused->cursorCol(), 14);
  // The next line reads the screen after the refusal, so there has to be one; a failed ASSERT
  // stops the test before that read.
  ASSERT_NE(refused + 1, frames.end());
  EXPECT_EQ((refused + 1)->row(9).substr(25, 30), messageLine("Record will be Added"));
  EXPECT_EQ(GLO.ACTION, kActionNone);
  EXPECT_EQ(reportsInFile(), (std::vector<StoredReport>{{"Stock", 8}}));
}

TEST_F(ReportForm, AnAddWhoseNumberIsTakenGetsTheNextOne) {
  // Another KX Shell added number 7 while this form was open with it.
  addReport(sales);
  // The form starts with 7, which the stored record already has. The clash is not shown to the
  // user: the add is written with 8, and REP.RPTIN holds the new number for the caller.
  startAdd(sales.rptin);
  type("Copy");
  press(kAccept);
  EXPECT_TRUE(run("UPD_REPORTS"));
  EXPECT_EQ(GLO.ACTION, kActionNone);
  EXPECT_EQ(REP.RPTIN, 8);
  EXPECT_EQ(reportsInFile(), (std::vector<StoredReport>{{"Copy", 8}, sales}));
}

TEST_F(ReportForm, AnyOtherWriteErrorHaltsWithTheWholeMessage) {
  const std::int32_t pos = addReport(sales);
  struct Case {
    std::int16_t mode;
    std::string error;
    int key;  // what completes the form
    std::string halt;
  };
  const Case cases[] = {
      {kActionAdd, "disk I/O error", kAccept, "Error: disk I/O error Adding to REPORTS"},
      {kActionChange, "locked", kAccept, "Error: locked Changing REPORTS"},
      {kActionDelete, "database is locked", kEnter, "Error: database is locked Deleting from REPORTS"},
  };
  for (const Case& c : cases) {
    if (c.mode == kActionAdd) {
      startAdd(8);
      type("New");
    } else {
      // Nothing is typed in the change case, yet its failure still halts the program: the accept
      // key writes even an unedited record.
      startOn(c.mode, pos);
    }
    TEST_failNextWrite(REPORTS, kFileError, c.error);
    press(c.key);
    EXPECT_EQ(haltOf("UPD_REPORTS"), c.halt);
    // A halt leaves the mode in GLO.ACTION, as nothing was written.
    EXPECT_EQ(GLO.ACTION, c.mode) << c.halt;
    EXPECT_EQ(reportsInFile(), std::vector<StoredReport>{sales}) << c.halt;
  }
}

// Unlike other write errors, kReadOnly does not halt: the form stays open with a message, in all
// three modes.
TEST_F(ReportForm, ASaveThisAccountMayNotMakeKeepsTheFormAndWhatWasTyped) {
  const std::int32_t pos = addReport(sales);
  for (std::int16_t mode : {kActionAdd, kActionChange, kActionDelete}) {
    if (mode == kActionAdd) {
      startAdd(8);
    } else {
      startOn(mode, pos);
    }
    if (mode != kActionDelete) type("Typed");
    TEST_failNextWrite(REPORTS, kReadOnly, "attempt to write a readonly database");
    press(mode == kActionDelete ? kEnter : kAccept);
    EXPECT_FALSE(run("UPD_REPORTS")) << mode;
    EXPECT_TRUE(messageShown("Read-only for this account")) << mode;
    if (mode != kActionDelete) {
      EXPECT_TRUE(cursorOnDescription()) << mode;
      // In change mode the typed text stands before the old description, as in "TypedSales by
      // region", so only the first five characters are the same in both modes.
      EXPECT_EQ(REP.DESCR.clip().substr(0, 5), "Typed") << mode;
    }
    EXPECT_EQ(GLO.ACTION, mode);
    EXPECT_EQ(reportsInFile(), std::vector<StoredReport>{sales}) << mode;
  }
}

TEST_F(ReportForm, ABlankDescriptionIsRefusedOnDescription) {
  startAdd(4);
  press(kEnter);
  press(kAccept);
  EXPECT_FALSE(run("UPD_REPORTS"));
  EXPECT_TRUE(messageShown("Description is required"));
  EXPECT_TRUE(cursorOnDescription());
  EXPECT_TRUE(reportsInFile().empty());

  // Enter on a blank Description does not move on. The text typed after it still goes into
  // Description, and the stored paths stay empty.
  startAdd(4);
  press(kEnter);
  type("Named");
  press(kAccept);
  EXPECT_TRUE(run("UPD_REPORTS"));
  EXPECT_EQ(reportsInFile(), (std::vector<StoredReport>{{"Named", 4}}));
}

TEST_F(ReportForm, ADescriptionBlankedOnChangeIsRefusedToo) {
  const std::int32_t pos = addReport(sales);
  startOn(kActionChange, pos);
  // The cursor starts on the first character and each Del removes one, so 15 of them clear "Sales
  // by region".
  press(kDel, static_cast<int>(sales.descr.size()));
  press(kAccept);
  EXPECT_FALSE(run("UPD_REPORTS"));
  EXPECT_TRUE(messageShown("Description is required"));
  EXPECT_EQ(reportsInFile(), std::vector<StoredReport>{sales});
}

TEST_F(ReportForm, ASecondFormShowsItsOwnModeOnceTheFirstFieldCompletes) {
  const std::int32_t pos = addReport(sales);
  startOn(kActionChange, pos);
  press(kAccept);
  EXPECT_TRUE(run("UPD_REPORTS"));
  // The message outlives the form ...
  EXPECT_EQ(GLO.MESSAGE, "Record will be Changed");
  // GLO.MESSAGE still holds the change form's text here, and no key is queued: the add form has to
  // replace it by itself before it first waits.
  startAdd(8);
  EXPECT_FALSE(run("UPD_REPORTS"));
  // ... until the next form's start sentinel completes, before the user's first key.
  EXPECT_EQ(formRow(4), "║                           Record will be Added                           ║");
  EXPECT_EQ(formRow(6), "║          Description:     Instruction Number:     8                      ║");
}

// The save rewrites a record whose memo the user cannot see on this form, so a memo lost or
// converted on the way would go unnoticed. Only the path is edited.
TEST_F(ReportForm, ASaveLeavesTheMemoItNeverShowsAsStoredByteForByte) {
  const std::string memo = outsideMemo();
  const std::int32_t pos = addFromOutside("Imported", "/old/", memo);
  startOn(kActionChange, pos);
  press(kTab);
  // Five deletes remove "/old/" from Report Path, which Tab has just reached.
  press(kDel, 5);
  type("/new/");
  press(kAccept);
  EXPECT_TRUE(run("UPD_REPORTS"));
  // Reads the stored columns with SQL, not through the record buffer, so the comparison sees the
  // bytes in the file. The memo is in a table of its own, INSTRUCT.
  Sql sql("REPORTS.DAT");
  EXPECT_EQ(sql.one("SELECT RPT_PATH FROM REPORTS"), "/new/");
  EXPECT_EQ(sql.one("SELECT MEMO FROM INSTRUCT"), memo);
}

TEST_F(ReportForm, AnAddWithNoInstructionNumberLeftOpensNoForm) {
  // Number 0 tells the form that there is none to give.
  startAdd(0);  // the list found 99999 taken
  // This key answers the notice and is not typed into a field; the procedure then returns with
  // GLO.ACTION still on add, since nothing was written.
  press('x');
  EXPECT_TRUE(run("UPD_REPORTS"));
  EXPECT_TRUE(shown(12, 18, "No instruction number is left for a new report:"));
  EXPECT_TRUE(shown(13, 18, "the highest, 99999, is in use."));
  EXPECT_EQ(GLO.ACTION, kActionAdd);
  EXPECT_TRUE(reportsInFile().empty());
}

}  // namespace
}  // namespace kx::testing
