// "Update Instructions": its window, the memo written with its whole record, refusals back to
// Description, and memos from outside that do not fit the box.
#include "data/globals.h"
#include "runtime/files/data_file_testing.h"
#include "runtime/ui/text_editor.h"
#include "tests/scenario/report_records.h"
#include "tests/testing/scenario.h"

namespace kx::testing {
namespace {

// The form is 25 x 70, centred: screen rows 1 to 25, columns 6 to 75.
class InstructionsForm : public Scenario {
 protected:
  InstructionsForm() { openReports(); }

  std::string formRow(int r) const { return text(r, 6, 70); }
  Attr formAttr(int r, int c) const { return attr(r, c + 5); }
  bool cursorAt(int r, int c) const {
    return screen().cursorVisible() && screen().cursorRow() == r && screen().cursorCol() == c + 5;
  }
  const StoredReport& sales = kSales;
};

TEST_F(InstructionsForm, ShowsItsWindowCellByCell) {
  startOn(kActionChange, addReport(sales));
  EXPECT_FALSE(run("UPD_INSTRUCT"));
  EXPECT_EQ(formRow(1), "╔════════════════════════════════════════════════════════════════════╗");
  EXPECT_EQ(formRow(2), "║  Instruction #          Update Instructions                        ║");
  EXPECT_EQ(formRow(3), "║      7                Record will be Changed                       ║");
  EXPECT_EQ(formRow(4), "║  Description:                                                      ║");
  EXPECT_EQ(formRow(5), "║  Sales by region                                                   ║");
  EXPECT_EQ(formRow(6), "║    Instructions:                                                   ║");
  EXPECT_EQ(formRow(7), "║    Print on green paper.                                           ║");
  EXPECT_EQ(formRow(8), "║    Ask Tom first.                                                  ║");
  EXPECT_EQ(formRow(24), "║                                                                    ║");
  EXPECT_EQ(formRow(25), "╚════════════════════════════════════════════════════════════════════╝");
  struct Colour {
    int row, col;  // window coordinates
    Attr attr;
  };
  // clang-format off
  const Colour colours[] = {
      {1, 1, 0x4F},  {13, 70, 0x4F}, {2, 4, 0x4F},  {2, 27, 0x4F},  {3, 3, 0x4F},
      {3, 4, 0x70},  {3, 8, 0x70},   {3, 9, 0x4F},  {3, 21, 0x4F},  {4, 4, 0x4F},
      {5, 4, 0x70},  {5, 53, 0x70},  {5, 54, 0x4F}, {6, 6, 0x4F},
      // The memo's box, rows 7 to 24 and columns 6 to 65.
      {7, 5, 0x4F},  {7, 6, 0x70},   {24, 65, 0x70}, {24, 66, 0x4F}, {15, 30, 0x70},
  };
  // clang-format on
  for (const Colour& c : colours)
    EXPECT_EQ(formAttr(c.row, c.col), c.attr) << "window row " << c.row << " col " << c.col;
  EXPECT_TRUE(cursorAt(5, 4));
}

TEST_F(InstructionsForm, ChangingOnlyTheInstructionsKeepsTheRestOfTheRecord) {
  // Tab leaves the box and writes; the accept key takes the box as it stands and writes too.
  for (int leave : {kTab, kAccept}) {
    const std::int32_t pos = addReport(sales);
    startOn(kActionChange, pos);
    press(kEnter);
    type("Use tray 2.");
    press(kEnter);
    press(leave);
    EXPECT_TRUE(run("UPD_INSTRUCT"));
    EXPECT_EQ(GLO.ACTION, kActionNone);
    StoredReport changed = sales;
    changed.instruct = "Use tray 2.\n" + sales.instruct;
    EXPECT_EQ(reportsInFile(), std::vector<StoredReport>{changed}) << "left with " << leave;
    REPORTS.get(pos);
    REPORTS.remove();
  }
}

TEST_F(InstructionsForm, TheRejectKeyInsideTheTextFieldWritesNothing) {
  startOn(kActionChange, addReport(sales));
  press(kEnter);
  type("Never mind");
  press(kReject);
  EXPECT_TRUE(run("UPD_INSTRUCT"));
  EXPECT_EQ(GLO.ACTION, kActionChange);
  EXPECT_EQ(reportsInFile(), std::vector<StoredReport>{sales});
}

TEST_F(InstructionsForm, AnAddWritesTheMemoWithBlankPaths) {
  REPORTS.clear();
  REP.RPTIN = 3;
  REPORTS.get(0);
  GLO.ACTION = kActionAdd;
  type("Stock");
  press(kTab);
  type("Count twice.");
  press(kTab);
  EXPECT_TRUE(run("UPD_INSTRUCT"));
  EXPECT_EQ(GLO.ACTION, kActionNone);
  EXPECT_EQ(reportsInFile(), (std::vector<StoredReport>{{"Stock", 3, "", "", "", "", "Count twice."}}));
}

TEST_F(InstructionsForm, ARefusedDuplicateGoesBackToDescriptionNotTheTextField) {
  startOn(kActionChange, addReport(sales));
  press(kEnter);
  type("More. ");
  TEST_failNextWrite(REPORTS, kDuplicateKey, "Duplicate key value");
  press(kTab);
  EXPECT_FALSE(run("UPD_INSTRUCT"));
  EXPECT_TRUE(cursorAt(5, 4));
  EXPECT_EQ(text(3, 26, 30), centre("Duplicate key value", 30));
  EXPECT_EQ(reportsInFile(), std::vector<StoredReport>{sales});
}

TEST_F(InstructionsForm, ADeleteRemovesTheWholeRecordOnEnterOnly) {
  const StoredReport other{"Other", 9};
  addReport(other);
  startOn(kActionDelete, addReport(sales));
  press(kAccept);
  press(kEsc);
  press(kEnter);
  EXPECT_TRUE(run("UPD_INSTRUCT"));
  EXPECT_EQ(console.bells(), 2);
  EXPECT_EQ(GLO.ACTION, kActionNone);
  EXPECT_EQ(reportsInFile(), std::vector<StoredReport>{other});
}

TEST_F(InstructionsForm, WhatTheFormCannotHoldIsKeptAsStoredUnlessItWasEdited) {
  // A path of 70 characters with an emoji in it, which the form never shows, and a memo too long
  // for the box.
  const std::string path = "/srv/reports/\xF0\x9F\x93\x81/" + std::string(52, 'p') + "/";
  const std::string memo = outsideMemo();
  const std::int32_t pos = addFromOutside("Imported", path, memo);
  startOn(kActionChange, pos);
  type("Re-");
  press(kAccept);
  EXPECT_TRUE(run("UPD_INSTRUCT"));
  Sql sql("REPORTS.DAT");
  EXPECT_EQ(sql.one("SELECT DESCR FROM REPORTS"), "Re-Imported");
  EXPECT_EQ(sql.one("SELECT RPT_PATH FROM REPORTS"), path);
  EXPECT_EQ(sql.one("SELECT MEMO FROM INSTRUCT"), memo);
}

// A key dropped at the memo's limit is said on the message line; the next key taken says the
// form's mode again.
TEST_F(InstructionsForm, TheMemosLimitIsSaidWhenAKeyIsDropped) {
  StoredReport full = sales;
  full.instruct.clear();
  for (int i = 1; i <= 53; ++i) full.instruct += "line " + std::to_string(i) + (i < 53 ? "\n" : "");
  const std::int32_t pos = addReport(full);
  startOn(kActionChange, pos);
  press(kEnter);
  press(kLastPage);
  press(kEnter);  // a 54th line
  type("!");      // fits on line 53
  EXPECT_FALSE(run("UPD_INSTRUCT"));
  EXPECT_TRUE(shown(3, 26, centre("Instructions full: 53 lines", 30)));
  EXPECT_EQ(console.bells(), 1);
  EXPECT_EQ(text(3, 26, 30), centre("Record will be Changed", 30));
  EXPECT_EQ(text(24, 11, 8), "line 53!");
}

TEST_F(InstructionsForm, AMemoFromOutsideThatDoesNotFitIsShownAsFarAsItFits) {
  std::string manyLines, longLines;
  for (int i = 0; i < 80; ++i) manyLines += "line " + std::to_string(i + 1) + "\n";
  for (int i = 0; i < 25; ++i) longLines += std::string(150, static_cast<char>('a' + i)) + "\n";
  struct Case {
    std::string name, memo, firstRow;
  };
  const Case cases[] = {
      {"80 lines", manyLines, "line 1"},
      {"lines of 150 characters", longLines, std::string(60, 'a')},
      {"one word of 3300 characters", std::string(3300, 'w'), std::string(60, 'w')},
      {"carriage returns and a tab", "one\r\ntwo\tthree\r\n", "one"},
  };
  for (const Case& c : cases) {
    StoredReport r = sales;
    r.instruct = c.memo;
    startOn(kActionChange, addReport(r));
    press(kEnter);
    press(kPgDn, 4);
    press(kEnd);
    press(kBackspace);  // an edit that always fits
    press(kTab);        // the form says first what the save does to the stored text ...
    press(kAccept);     // ... and saves on the next
    EXPECT_TRUE(run("UPD_INSTRUCT")) << c.name;
    EXPECT_TRUE(shown(3, 26, centre("Stored text will be shortened", 30))) << c.name;
    EXPECT_TRUE(shown(7, 11, padTo(c.firstRow, 60))) << c.name;
    // What was written fits the box's 53 lines of 60 characters.
    int lines = 0;
    for (const auto& s : reportsInFile()) {
      std::size_t start = 0;
      for (;;) {
        std::size_t nl = s.instruct.find('\n', start);
        std::string hard = s.instruct.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        for (const std::string& l : wrapLine(hard, 60)) {
          EXPECT_LE(l.size(), 60u) << c.name;
          ++lines;
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
    }
    EXPECT_LE(lines, 53) << c.name;
    REPORTS.setToStart(ReportsRecord::BY_DESCR);
    REPORTS.next();
    REPORTS.remove();
  }
}

}  // namespace
}  // namespace kx::testing
