// Two KX Shells on one catalogue: a record that the other one changed or deleted while a form was
// open on it, and two adds at once. Nothing either of them saved is lost without a word.
#include <filesystem>

#include "data/globals.h"
#include "forms/memo_merge.h"
#include "tests/scenario/report_records.h"
#include "tests/scenario/reports_list_fixture.h"
#include "tests/testing/scenario.h"

namespace kx::testing {
namespace {

const std::string kChanged = centre("Changed by someone else", 30);
const std::string kDeleted = centre("Deleted by someone else", 30);

// The definitions form is 15 x 76 at screen rows 6 to 20, columns 3 to 78: its message line at
// row 9, column 26, Description at row 12, the Report Path at row 14, column 21.
class TwoUsers : public Scenario {
 protected:
  TwoUsers() { openReports(); }

  bool definitionsSay(const std::string& message) const { return shown(9, 26, message); }
  bool instructionsSay(const std::string& message) const { return shown(3, 26, message); }

  StoredReport sales = kSales;
};

TEST_F(TwoUsers, AChangeOverSomeoneElsesIsRefusedThenSavedWithBoth) {
  const std::int32_t pos = addReport(sales);
  startOn(kActionChange, pos);
  OtherKxShell other;
  meanwhile([&] { other.change(pos, [](ReportsRecord& r) { r.RPT_PATH = "/other/rpt/"; }); });
  type("Big ");
  press(kAccept);  // refused: the form now shows their path beside the new description
  press(kAccept);  // saved
  EXPECT_TRUE(run("UPD_REPORTS"));
  EXPECT_TRUE(definitionsSay(kChanged));
  EXPECT_TRUE(shown(14, 21, "/other/rpt/"));
  EXPECT_EQ(GLO.ACTION, kActionNone);
  StoredReport both = sales;
  both.descr = "Big Sales by region";
  both.rptPath = "/other/rpt/";
  EXPECT_EQ(reportsInFile(), std::vector<StoredReport>{both});
}

// Both changed the description: the refused save shows theirs, and Ctrl+R puts in again what the
// user typed (and back). The next save writes what the form shows, never what the user has not
// seen; the user's other edits are kept either way.
TEST_F(TwoUsers, AFieldBothChangedShowsTheirsAndCtrlRSwapsInTheUsersOwn) {
  struct Case {
    const char* what;
    std::vector<int> keys;  // after the refusal
    std::string message, saved;
  };
  const Case cases[] = {
      {"saved as shown", {}, "Theirs shown: Ctrl+R for yours", "BBB"},
      {"the user's own put back", {kCtrlR}, "Yours shown: Ctrl+R for theirs", "CCC Sales by region"},
      {"and theirs again", {kCtrlR, kCtrlR}, "Theirs shown: Ctrl+R for yours", "BBB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    REPORTS.close();
    std::filesystem::remove("REPORTS.DAT");
    openReports();
    const std::int32_t pos = addReport(sales);
    startOn(kActionChange, pos);
    OtherKxShell other;
    meanwhile([&] { other.change(pos, [](ReportsRecord& r) { r.DESCR = "BBB"; }); });
    type("CCC ");
    press(kTab);
    type("/mine/");
    press(kAccept);  // refused: their description on the form, the user's aside
    for (int k : c.keys) press(k);
    press(kAccept);
    EXPECT_TRUE(run("UPD_REPORTS"));
    EXPECT_TRUE(shown(12, 14, "BBB                "));
    EXPECT_TRUE(definitionsSay(centre("Theirs shown: Ctrl+R for yours", 30)));
    EXPECT_TRUE(definitionsSay(centre(c.message, 30)));
    EXPECT_EQ(GLO.ACTION, kActionNone);
    StoredReport saved = sales;
    saved.descr = c.saved;
    saved.rptPath = "/mine//srv/rpt/";
    EXPECT_EQ(reportsInFile(), std::vector<StoredReport>{saved});
  }
}

// Both added to the instructions: the refused save shows both texts in the memo, marked, and the
// next save writes that. Where both would not fit the memo, theirs is shown and Ctrl+R swaps in
// the user's own.
TEST_F(TwoUsers, InstructionsBothChangedShowBothOrTheirsWithTheUsersAside) {
  struct Case {
    const char* what;
    int lines;              // of the instructions before
    std::vector<int> keys;  // after the refusal
    std::string message;
    bool both;  // saved with both texts, else the user's
  };
  const Case cases[] = {
      {"both fit", 2, {}, "Theirs and yours both shown", true},
      {"both would not fit", 50, {kCtrlR}, "Theirs shown: Ctrl+R for yours", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    REPORTS.close();
    std::filesystem::remove("REPORTS.DAT");
    openReports();
    StoredReport before = sales;
    before.instruct.clear();
    for (int i = 1; i <= c.lines; ++i) before.instruct += (i > 1 ? "\n" : "") + ("Line " + std::to_string(i));
    const std::int32_t pos = addReport(before);
    startOn(kActionChange, pos);
    OtherKxShell other;
    const std::string theirs = before.instruct + "\nTheirs 1\nTheirs 2\nTheirs 3",
                      mine = before.instruct + "\nMine 1\nMine 2\nMine 3";
    meanwhile([&] { other.change(pos, [&](ReportsRecord& r) { r.INSTRUCT = theirs; }); });
    press(kEnter);  // into the instructions, at the end of them
    press(kLastPage);
    for (const char* line : {"Mine 1", "Mine 2", "Mine 3"}) {
      press(kEnter);
      type(line);
    }
    press(kAccept);  // refused
    for (int k : c.keys) press(k);
    press(kAccept);
    EXPECT_TRUE(run("UPD_INSTRUCT"));
    EXPECT_TRUE(instructionsSay(centre(c.message, 30)));
    EXPECT_EQ(GLO.ACTION, kActionNone);
    StoredReport saved = before;
    saved.instruct = c.both ? before.instruct + "\n" + kTheirLinesMark + "\nTheirs 1\nTheirs 2\nTheirs 3\n" +
                                  kYourLinesMark + "\nMine 1\nMine 2\nMine 3\n" + kBothEndMark
                            : mine;
    EXPECT_EQ(reportsInFile(), std::vector<StoredReport>{saved});
  }
}

TEST_F(TwoUsers, LeavingAfterTheRefusalWritesNothing) {
  const std::int32_t pos = addReport(sales);
  startOn(kActionChange, pos);
  OtherKxShell other;
  meanwhile([&] { other.change(pos, [](ReportsRecord& r) { r.DESCR = "Theirs"; }); });
  press(kTab);
  type("/mine/");
  press(kAccept);
  press(kReject);
  EXPECT_TRUE(run("UPD_REPORTS"));
  EXPECT_EQ(GLO.ACTION, kActionChange);
  StoredReport theirs = sales;
  theirs.descr = "Theirs";
  EXPECT_EQ(reportsInFile(), std::vector<StoredReport>{theirs});
}

TEST_F(TwoUsers, InstructionsOfAReportDeletedMeanwhileAreAddedBackOnTheNextSave) {
  const std::int32_t pos = addReport(sales);
  startOn(kActionChange, pos);
  OtherKxShell other;
  press(kEnter);
  type("Urgent. ");
  // They delete it, and their next add takes its number.
  meanwhile([&] {
    other.remove(pos);
    other.add("Theirs", sales.rptin);
  });
  press(kTab);     // refused: deleted
  press(kAccept);  // added back, with a number of its own
  EXPECT_TRUE(run("UPD_INSTRUCT"));
  EXPECT_TRUE(instructionsSay(kDeleted));
  EXPECT_EQ(GLO.ACTION, kActionNone);
  EXPECT_NE(REPORTS.position(), pos);
  StoredReport back = sales;
  back.rptin = 8;
  back.instruct = "Urgent. " + sales.instruct;
  EXPECT_EQ(reportsInFile(), (std::vector<StoredReport>{back, {"Theirs", 7}}));
}

TEST_F(TwoUsers, ADeleteOfARecordThatChangedShowsItFirstAndOneDeletedAlreadyIsDone) {
  const std::int32_t pos = addReport(sales);
  OtherKxShell other;
  startOn(kActionDelete, pos);
  meanwhile([&] { other.change(pos, [](ReportsRecord& r) { r.DESCR = "Sales, renamed"; }); });
  press(kEnter);  // refused: the form shows the record as it is now
  press(kEnter);  // deleted
  EXPECT_TRUE(run("UPD_REPORTS"));
  EXPECT_TRUE(definitionsSay(kChanged));
  EXPECT_TRUE(shown(12, 14, "Sales, renamed"));
  EXPECT_EQ(GLO.ACTION, kActionNone);
  EXPECT_TRUE(reportsInFile().empty());

  const std::int32_t again = addReport(sales);
  startOn(kActionDelete, again);
  meanwhile([&] { other.remove(again); });
  press(kEnter);  // it is gone already ...
  press(kEnter);  // ... and the form is done
  EXPECT_TRUE(run("UPD_REPORTS"));
  EXPECT_TRUE(definitionsSay(kDeleted));
  EXPECT_EQ(GLO.ACTION, kActionNone);
  EXPECT_TRUE(reportsInFile().empty());
}

class TwoUsersOnTheList : public ReportsListScenario {};

TEST_F(TwoUsersOnTheList, TwoAddsAtOnceGetTwoNumbersAndTheListShowsTheOneItGot) {
  addReport({"Alpha", 7});
  addReport({"Beta", 1});
  OtherKxShell other;
  pressThenWait(kIns);                         // the form offers 8 ...
  meanwhile([&] { other.add("Theirs", 8); });  // ... which the other KX Shell saves first
  type("Mine");
  press(kAccept);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_TRUE(shown(11, 51, "    8"));
  EXPECT_EQ(page(), (std::vector<std::string>{"Alpha", "Beta", "Mine", "Theirs"}));
  EXPECT_EQ(numberAt(3), "    9");
  EXPECT_EQ(barRow(), 3);
}

}  // namespace
}  // namespace kx::testing
