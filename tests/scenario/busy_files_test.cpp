// A data file that another program holds (a database browser with an open transaction, another
// KX Shell rebuilding keys): KX Shell waits for it with row 25 saying so, never halts and never
// drops a key, and the reject key gives the wait up.
#include "data/globals.h"
#include "runtime/terminal/cp437.h"
#include "runtime/waits/file_waits.h"
#include "tests/scenario/reports_list_fixture.h"
#include "tests/testing/sql.h"

namespace kx::testing {
namespace {

const std::string kWaiting = centre("REPORTS.DAT is in use by another program - waiting (Ctrl+C gives up)", 80);
const std::string kGaveUp = centre("Gave up waiting for REPORTS.DAT - nothing was done", 80);

class BusyFiles : public ReportsListScenario {
 protected:
  BusyFiles() : other("REPORTS.DAT") {
    watchDataFiles();
    addItems(30);
  }

  // Another program takes the file (BEGIN IMMEDIATE keeps writers out, EXCLUSIVE readers too)
  // once the script gets here, and lets go of it later.
  void takenMeanwhile(const char* begin) {
    meanwhile([this, begin] { other.exec(begin); });
  }
  void letGoMeanwhile() {
    meanwhile([this] { other.exec("ROLLBACK"); });
  }
  // Some screen shown along the way had the line on row 25, and kept row 25 in view at 80 x 24.
  bool row25Said(const std::string& line) const {
    for (const Screen& s : console.frames())
      if (s.rowUtf8(25) == line) return s.statusLine();
    return false;
  }

  Sql other;
};

TEST_F(BusyFiles, ASaveWaitsUntilTheFileIsFreeAndKeysTypedMeanwhileComeAfterIt) {
  pressThenWait(kEnter);
  type("Big ");
  takenMeanwhile("BEGIN IMMEDIATE");
  press(kAccept);
  pause(200);
  type("It");  // typed while the save waits: for the list's locator, once the form is done
  pause(200);
  letGoMeanwhile();
  pause(60);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_TRUE(row25Said(kWaiting));
  EXPECT_EQ(reportsInFile().size(), 30u);
  EXPECT_EQ(text(4, 20, 2), "It");
  EXPECT_EQ(descrAt(1), "Item 01");
  // Row 25 is the list's frame again, and no longer kept in view.
  EXPECT_EQ(text(25, 4, 74), cp437ToUtf8("\xC8" + repeat('\xCD', 72) + "\xBC"));
  EXPECT_FALSE(screen().statusLine());
  REPORTS.get(1);
  EXPECT_EQ(REP.DESCR, "Big Item 00");
}

// The record read for the form waits; the form's window, opened once the wait is over, covers row
// 25 and puts back what lay there when it closes: the list's frame, not the line of the wait.
TEST_F(BusyFiles, TheLineOfAWaitIsGoneOnceTheWaitIsOver) {
  takenMeanwhile("BEGIN EXCLUSIVE");
  pressThenWait(kEnter);
  pause(100);
  letGoMeanwhile();
  pause(60);
  press(kEsc);  // out of the form, from its first field
  EXPECT_FALSE(run("SHO_INSTRUCT"));
  EXPECT_TRUE(row25Said(kWaiting));
  EXPECT_EQ(text(25, 4, 74), cp437ToUtf8("\xC8" + repeat('\xCD', 72) + "\xBC"));
  EXPECT_FALSE(screen().statusLine());
}

TEST_F(BusyFiles, AGivenUpSaveLeavesTheFormOpenAndTheNextSaveWrites) {
  pressThenWait(kEnter);
  type("Big ");
  takenMeanwhile("BEGIN IMMEDIATE");
  press(kAccept);
  pause(100);
  press(kReject);  // gives up the wait, not the form
  letGoMeanwhile();
  press(kAccept);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_TRUE(shown(9, 26, centre("Not saved: file in use", 30)));
  EXPECT_TRUE(row25Said(kGaveUp));
  EXPECT_EQ(descrAt(1), "Big Item 00");
}

TEST_F(BusyFiles, AGivenUpListKeyDoesNothingAndTheNextKeyWorks) {
  // The last page is read into an empty page: given up, the page must come back.
  takenMeanwhile("BEGIN EXCLUSIVE");
  press(kLastPage);
  pause(100);
  press(kReject);
  pause(60);
  letGoMeanwhile();
  press(kLastPage);
  pause(60);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_TRUE(row25Said(kGaveUp));
  // After the given-up key: the first page, as it was.
  bool firstPageAfterGivingUp = false;
  for (const Screen& s : console.frames())
    if (s.rowUtf8(25) == kGaveUp) firstPageAfterGivingUp = s.row(8).substr(11, 7) == "Item 00";
  EXPECT_TRUE(firstPageAfterGivingUp);
  EXPECT_EQ(descrAt(1), "Item 17");
  EXPECT_EQ(barRow(), 13);
}

TEST_F(BusyFiles, AListThatCannotReadItsFirstPageDoesNotOpen) {
  other.exec("BEGIN EXCLUSIVE");
  pause(100);
  press(kReject);
  // Back to the caller at once, with no key read.
  EXPECT_TRUE(run("SHO_REPORTS2"));
  EXPECT_TRUE(row25Said(kGaveUp));
}

}  // namespace
}  // namespace kx::testing
