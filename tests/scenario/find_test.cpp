// Find anywhere in the three lists of reports: Ctrl+F opens the find line, each keystroke shows
// the reports whose description or instructions hold the text, every list key acts on them, and
// Esc takes the list whole again with the bar where it was.
#include <string>
#include <vector>

#include "data/globals.h"
#include "data/rozodi.h"
#include "runtime/ui/procedures.h"
#include "tests/scenario/reports_list_fixture.h"

namespace kx::testing {
namespace {

class FindAnywhere : public ReportsListScenario {
 protected:
  FindAnywhere() {
    inOneTransaction(REPORTS, [] {
      addReport({"Accounts Payable", 1});
      addReport({"Back Orders", 2, "", "", "", "", "Count the warehouse first."});
      addReport({"Stock by Warehouse", 3});
      addReport({"Warehouse Summary", 4});
      addReport({"WAREHOUSE AGING", 5});
      addReport({"Payroll", 6});
      for (int i = 0; i < 14; ++i) addReport({"Ware Branch " + std::to_string(10 + i), 10 + i});
    });
  }
  // The descriptions a frame shows in the list area, row 1 first.
  static std::vector<std::string> pageOf(const Screen& s) {
    std::vector<std::string> rows;
    for (int i = 1; i <= 13; ++i) {
      std::string d = clip(s.row(7 + i).substr(11, 50));
      if (d.empty()) break;
      rows.push_back(d);
    }
    return rows;
  }
  // Whether some frame showed `text` on the find line with `rows` as its page.
  bool shownWith(const std::string& text, const std::vector<std::string>& rows) const {
    for (const Screen& s : console.frames())
      if (s.row(4).substr(11, 7) == "Find:  " && clip(s.row(4).substr(19, 50)) == text && pageOf(s) == rows)
        return true;
    return false;
  }
  std::string findLine() const { return text(4, 12, 57); }
  // Each character on its own, as a person types.
  void typeSlowly(const std::string& s) {
    for (char c : s) {
      type(std::string(1, c));
      pause(10);
    }
  }
};

TEST_F(FindAnywhere, EachKeystrokeShowsTheReportsThatHoldTheTextInDescriptionOrder) {
  press(kCtrlF);
  typeSlowly("arE");
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_TRUE(shownWith("a", {"Accounts Payable", "Back Orders", "Payroll", "Stock by Warehouse", "Ware Branch 10",
                              "Ware Branch 11", "Ware Branch 12", "Ware Branch 13", "Ware Branch 14", "Ware Branch 15",
                              "Ware Branch 16", "Ware Branch 17", "Ware Branch 18"}));
  // In the instructions as in the description, capitals and small letters alike.
  std::vector<std::string> found = {"Back Orders", "Stock by Warehouse"};
  for (int i = 10; i < 21; ++i) found.push_back("Ware Branch " + std::to_string(i));
  EXPECT_EQ(page(), found);
  EXPECT_EQ(findLine(), "Find:   arE" + std::string(46, ' '));
  EXPECT_EQ(barRow(), 1);
  EXPECT_EQ(screen().cursorRow(), 4);
  EXPECT_EQ(screen().cursorCol(), 23);
}

TEST_F(FindAnywhere, ListKeysPageTheFoundReportsAndEnterAndDelActOnThem) {
  std::vector<int> actions;
  std::vector<std::string> forms;
  registerProcedure("UPD_REPORTS", [&] {
    actions.push_back(GLO.ACTION);
    forms.push_back(REP.DESCR.clip());
    if (GLO.ACTION == kActionDelete) {
      REPORTS.remove();
      GLO.ACTION = kActionNone;
    }
  });
  press(kCtrlF);
  type("house");
  press(kEnd);  // the last page of the four found
  press(kUp);
  press(kEnter);
  press(kDel);
  pause(10);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_EQ(actions, (std::vector<int>{kActionChange, kActionDelete}));
  EXPECT_EQ(forms, (std::vector<std::string>{"WAREHOUSE AGING", "WAREHOUSE AGING"}));
  EXPECT_EQ(page(), (std::vector<std::string>{"Back Orders", "Stock by Warehouse", "Warehouse Summary"}));
  EXPECT_EQ(findLine().substr(0, 12), "Find:   hous");
}

TEST_F(FindAnywhere, EscTakesTheListWholeAgainWithTheBarOnTheReportItWasOn) {
  press(kCtrlF);
  type("summ");
  press(kEsc);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_EQ(findLine(), "Locate:" + std::string(50, ' '));
  EXPECT_EQ(page().size(), 13u);
  EXPECT_EQ(descrAt(barRow()), "Warehouse Summary");
  EXPECT_EQ(screen().cursorCol(), 20) << "on the locator again";

  // Then Esc leaves the list; typing locates again.
  press(kEsc);
  EXPECT_TRUE(run("SHO_REPORTS2"));
}

TEST_F(FindAnywhere, NothingFoundIsAnEmptyListThatWaitsForTheFindLine) {
  int calls = 0;
  registerProcedure("UPD_REPORTS", [&] { ++calls; });
  press(kCtrlF);
  type("zzz");
  pause(10);
  press(kEnter);
  press(kDel);
  press(kDown);
  press(kBackspace, 3);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_TRUE(shownWith("zzz", {}));
  EXPECT_EQ(calls, 0) << "no form on an empty find, and no add offered";
  // Emptied, the find line takes the list whole.
  EXPECT_EQ(page().size(), 13u);
  EXPECT_EQ(findLine(), "Find:" + std::string(52, ' '));
}

TEST_F(FindAnywhere, F4SendsTheFoundReportAndTheInstructionsListFindsToo) {
  makeDevices({{"LPT1", "Printer", 1}});
  std::vector<std::string> sent;
  registerProcedure("DIRECT", [] {
    ROZODI.setToStart(RozodiRecord::BY_PORT);
    ROZODI.next();
  });
  registerProcedure("PRINT_RPT", [&] { sent.push_back(REP.DESCR.clip()); });
  press(kCtrlF);
  type("payr");
  press(kF4);
  EXPECT_FALSE(run("SHO_REPORTS"));
  EXPECT_EQ(sent, std::vector<std::string>{"Payroll"});
  EXPECT_EQ(page(), std::vector<std::string>{"Payroll"});

  press(kCtrlF);
  type("count");
  EXPECT_FALSE(run("SHO_INSTRUCT"));
  EXPECT_EQ(page(), (std::vector<std::string>{"Accounts Payable", "Back Orders"}));
}

}  // namespace
}  // namespace kx::testing
