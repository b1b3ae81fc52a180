// The send-reports list: a device is chosen, a report found, F4 runs it, and the runner gets
// exactly the right command line.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "data/globals.h"
#include "data/reports.h"
#include "data/rozodi.h"
#include "data/sendlog.h"
#include "runtime/ui/procedures.h"
#include "shell/open_files.h"
#include "tests/testing/catalogue.h"
#include "tests/testing/scenario.h"
#include "tests/testing/sql.h"

namespace kx::testing {
namespace {

namespace fs = std::filesystem;

// The window stands at screen column 4: window column c is screen column c + 3.
constexpr int kLeft = 3;

const std::vector<Device> kDevices = {{"LPT1", "Printer", 1}, {"CON", "Screen", 2}, {"REPORT.PRN", "Disk File", 3}};

class SendReports : public Scenario {
 protected:
  SendReports() : bin(dir.path() / "bin"), log(dir.path() / "vopl.log") {
    fs::create_directory(bin);
    fs::create_symlink(KX_FIXTURES_DIR "/vopl-recorder", bin / "vopl");
    const char* path = getenv("PATH");
    oldPath = path ? path : "";
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    setenv("KX_VOPL_LOG", log.c_str(), 1);
    makeDevices(kDevices);
    positions = makeReports({{"Payroll", 1}, {"Sales by region", 2}, {"Stock", 3}, {"Audit", 4}});
    // Report 3 ("Sales by region", the third row in description order) gets its files.
    REPORTS.get(positions[1]);
    REP.RPT_PATH = "C:\\RPT\\";
    REP.RPT_DEF = "SALES.DEF";
    REP.DAT_PATH = "D:\\DATA\\";
    REP.DATA_DEF = "CUST.DEF";
    REPORTS.change();
  }
  ~SendReports() override { setenv("PATH", oldPath.c_str(), 1); }

  // The arguments of every run, one list per run.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> all;
    if (!fs::exists(log)) return all;
    std::ifstream in(log);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    all.push_back(args);
    return all;
  }
  void emptyCatalogue() {
    REPORTS.close();
    fs::remove("REPORTS.DAT");
    makeReports({});
  }
  std::string windowText(int r, int c, int width) const { return text(r, c + kLeft, width); }
  Attr windowAttr(int r, int c) const { return attr(r, c + kLeft); }
  std::string listRow(int row) const { return clip(windowText(7 + row, 9, 50)); }
  bool barOn(int row) const { return windowAttr(7 + row, 8) == 0x1F && windowAttr(7 + row, 65) == 0x1F; }

  fs::path bin, log;
  std::string oldPath;
  std::vector<std::int32_t> positions;
};

TEST_F(SendReports, ShowsTheReportsAndTheChosenDeviceOnTheBottomLine) {
  press(kDown);
  press(kEnter);  // "Screen"
  EXPECT_FALSE(run("SHO_REPORTS"));
  EXPECT_EQ(GLO.DEVICE.clip(), "CON");
  EXPECT_EQ(windowText(2, 32, 12), "Reports List");
  EXPECT_EQ(windowText(4, 9, 7), "Locate:");
  EXPECT_EQ(windowText(6, 9, 12), "Report Names");
  EXPECT_EQ(windowText(6, 60, 6), "INST #");
  EXPECT_EQ(listRow(1), "Audit");
  EXPECT_EQ(listRow(4), "Stock");
  EXPECT_EQ(windowText(8, 60, 5), "    4");
  EXPECT_EQ(listRow(5), "");
  EXPECT_EQ(windowText(22, 28, 21), "Highlight Report and ");
  EXPECT_EQ(windowText(23, 30, 17), "Press F4 to PRINT");
  EXPECT_EQ(windowText(24, 26, 33), "Report will print to  Screen     ");
  struct Colour {
    int col;
    Attr attr;
  };
  // The bottom line: the device line takes the colours painted beneath it.
  // clang-format off
  for (Colour c : std::vector<Colour>{{26, 0x1B}, {38, 0x1F}, {44, 0x1B}, {47, 0x1E}, {48, 0x1F},
                                      {49, 0x1E}, {50, 0x1F}, {55, 0x1F}, {56, 0x1B}, {62, 0x1B},
                                      {63, 0x1B}, {65, 0x1F}})
    EXPECT_EQ(windowAttr(24, c.col), c.attr) << "row 24 column " << c.col;
  // clang-format on
  EXPECT_EQ(windowAttr(23, 36), 0x1F);
  EXPECT_EQ(windowAttr(22, 56), 0x1E);
  EXPECT_EQ(windowAttr(22, 64), 0x1B);
  EXPECT_EQ(windowAttr(1, 1), 0x1E);
  EXPECT_EQ(windowText(21, 1, 2), "╟─");
  EXPECT_TRUE(barOn(1));
}

TEST_F(SendReports, F4RunsTheHighlightedReportAndShowsTheSamePageAgain) {
  press(kEnter);  // "Printer"
  press(kDown, 2);
  press(kF4);
  EXPECT_FALSE(run("SHO_REPORTS"));
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0], (std::vector<std::string>{"C:\\RPT\\SALES.DEF", "D:\\DATA\\CUST.DEF", "O=LPT1"}));
  EXPECT_EQ(console.handOvers(), 1);
  // Both files opened again with their status lines, then the same page, the bar on row 3.
  EXPECT_TRUE(shown(25, 1, centre("OPENING FILE: ROZODI.DAT", 80)));
  // The launch screen is what the terminal shows while the runner runs.
  EXPECT_EQ(console.shownAtHandOver().rowUtf8(11).substr(22, 37), "Please Wait . . . . Report is Running");
  EXPECT_EQ(console.shownAtHandOver().at(11, 23).attr, 0x1E);
  EXPECT_EQ(console.shownAtHandOver().at(1, 1).attr, 0x1F);
  EXPECT_EQ(listRow(1), "Audit");
  EXPECT_TRUE(barOn(3));
  EXPECT_EQ(windowText(24, 48, 7), "Printer");
}

TEST_F(SendReports, F4OpensTheFilesAgainByNameOnceTheRunnerHasEnded) {
  struct Opening {
    std::size_t runs;
    int handOvers;
  };
  std::vector<Opening> openings;
  registerProcedure("G_OPENFILES", [&] {
    openings.push_back({runs().size(), console.handOvers()});
    G_OPENFILES();
  });
  press(kEnter);
  press(kF4);
  EXPECT_FALSE(run("SHO_REPORTS"));
  ASSERT_EQ(openings.size(), 1u);
  EXPECT_EQ(openings[0].runs, 1u);
  EXPECT_EQ(openings[0].handOvers, 1);
  EXPECT_EQ(listRow(1), "Audit");
}

TEST_F(SendReports, F4OnAPageFurtherDownShowsThatPageAgainFromItsFirstEntry) {
  // Z01 ... Z20 after the four: 24 reports, each Z with a definition of its own name.
  inOneTransaction(REPORTS, [] {
    for (int i = 1; i <= 20; ++i) {
      const std::string name = (i < 10 ? "Z0" : "Z") + std::to_string(i);
      REPORTS.clear();
      REP.DESCR = name;
      REP.RPT_DEF = name + ".DEF";
      REP.RPTIN = 10 + i;
      REPORTS.add();
    }
  });
  press(kEnter);  // "Printer"
  press(kPgDn);   // the 11 after the first page: Z08 ... Z20
  press(kDown, 2);
  press(kF4);
  EXPECT_FALSE(run("SHO_REPORTS"));
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0], (std::vector<std::string>{"Z10.DEF", "", "O=LPT1"}));
  EXPECT_EQ(listRow(1), "Z08");
  EXPECT_EQ(listRow(13), "Z20");
  EXPECT_TRUE(barOn(3));
}

TEST_F(SendReports, F4KeepsWhatWasTypedIntoTheLocator) {
  press(kEnter);
  type("St");
  pause(60);
  press(kF4);
  EXPECT_FALSE(run("SHO_REPORTS"));
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(windowText(4, 17, 3), "St ");
  EXPECT_TRUE(barOn(4));  // "Stock", on the one page there is
}

TEST_F(SendReports, InsDelEnterAndTheAcceptKeyClearTheLocatorAndChangeNothing) {
  for (int k : {kIns, kDel, kEnter, kAccept}) {
    SCOPED_TRACE(k);
    press(kEnter);
    type("St");
    pause(60);
    press(k);
    EXPECT_FALSE(run("SHO_REPORTS"));
    EXPECT_EQ(windowText(4, 17, 3), "   ");
    EXPECT_EQ(listRow(1), "Audit");
    EXPECT_TRUE(barOn(4));
  }
  EXPECT_TRUE(runs().empty());
  REPORTS.setToStart(ReportsRecord::BY_DESCR);
  int count = 0;
  while (!REPORTS.atEnd()) {
    REPORTS.next();
    ++count;
  }
  EXPECT_EQ(count, 4);
}

TEST_F(SendReports, EscOrTheRejectKeyInTheDeviceListLeadsStraightBack) {
  for (int k : {kEsc, kReject}) {
    SCOPED_TRACE(k);
    press(k);
    EXPECT_TRUE(run("SHO_REPORTS"));
    EXPECT_TRUE(GLO.DEVICE.blank());
    EXPECT_EQ(GLO.ACTION, kActionNone);
    EXPECT_TRUE(runs().empty());
  }
}

TEST_F(SendReports, ASecondVisitOpensOnTheDeviceChosenBefore) {
  press(kDown, 2);
  press(kEnter);  // "Disk File"
  press(kEsc);    // back to the menu
  EXPECT_TRUE(run("SHO_REPORTS"));
  EXPECT_EQ(GLO.DEVICE.clip(), "REPORT.PRN");
  EXPECT_FALSE(run("SHO_REPORTS"));
  // The panel shows the device and the device list's bar stands on it (list rows from screen row 8).
  EXPECT_EQ(text(10, 64, 14), "REPORT.PRN    ");
  EXPECT_EQ(text(10, 33, 9), "Disk File");
  EXPECT_EQ(attr(10, 32), 0x1F);
}

TEST_F(SendReports, TheRunnerGetsTheRecordsTextAsItsThreeArgumentsAndRunsNothingElse) {
  REPORTS.get(positions[1]);
  // A blank inside a path stays in its argument, a blank file adds none, and what a shell would
  // take for commands runs nothing.
  REP.RPT_PATH = "/srv/my $(>x);>y|'q'\"/";
  REP.RPT_DEF = "";
  REP.DAT_PATH = " /srv/data/";
  REPORTS.change();
  press(kEnter);
  press(kDown, 2);
  press(kF4);
  EXPECT_FALSE(run("SHO_REPORTS"));
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0], (std::vector<std::string>{"/srv/my $(>x);>y|'q'\"/", " /srv/data/CUST.DEF", "O=LPT1"}));
  EXPECT_FALSE(fs::exists("x"));
  EXPECT_FALSE(fs::exists("y"));
}

TEST_F(SendReports, AFailedRunIsToldOverItsOutputAndTheListComesBackAfterAKey) {
  setenv("KX_VOPL_EXIT", "2", 1);
  press(kEnter);
  press(kDown, 2);
  press(kF4);
  press('x');  // the key after reading the status
  EXPECT_FALSE(run("SHO_REPORTS"));
  unsetenv("KX_VOPL_EXIT");
  EXPECT_EQ(console.linesOverChild(), std::vector<std::string>{centre("vopl ended with status 2 - press any key", 80)});
  EXPECT_TRUE(console.exhausted());
  EXPECT_TRUE(shown(25, 1, centre("OPENING FILE: ROZODI.DAT", 80)));
  EXPECT_EQ(listRow(1), "Audit");
  EXPECT_TRUE(barOn(3));
}

TEST_F(SendReports, ARunnerThatCannotStartIsToldAndTheListGoesOn) {
  fs::remove(bin / "vopl");
  setenv("PATH", bin.c_str(), 1);
  press(kEnter);
  press(kF4);
  press('x');  // the key to continue
  EXPECT_FALSE(run("SHO_REPORTS"));
  bool told = false;
  for (const Screen& s : console.frames())
    for (int r = 1; r <= 25; ++r) told = told || s.rowUtf8(r).find("Cannot run vopl") != std::string::npos;
  EXPECT_TRUE(told);
  EXPECT_EQ(listRow(1), "Audit");
  EXPECT_TRUE(barOn(1));
}

TEST_F(SendReports, F4OnAnEmptyListRingsTheBellAndRunsNothing) {
  emptyCatalogue();
  press(kEnter);
  press(kF4);
  EXPECT_FALSE(run("SHO_REPORTS"));
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(console.bells(), 1);
  EXPECT_EQ(listRow(1), "");
}

TEST_F(SendReports, AnEmptyListEndsOnTheFirstKeyThatIsNotF4) {
  emptyCatalogue();
  press(kEnter);
  press(kDown);
  EXPECT_TRUE(run("SHO_REPORTS"));
  EXPECT_EQ(GLO.DEVICE.clip(), "LPT1");
}

// ---- The send log, a batch, the bar after a send

// What the log holds, newest first: VIA, DESCR, ENDING and CODE of each entry.
std::vector<std::string> logged() {
  std::vector<std::string> out;
  Sql log("SENDLOG.DAT");
  for (int i = 0;; ++i) {
    const std::string row = log.one(
        "SELECT VIA || ' ' || DESCR || ' ' || ENDING || ' ' || CODE FROM SENDLOG ORDER BY NEWEST "
        "LIMIT 1 OFFSET " +
        std::to_string(i));
    if (row.empty()) return out;
    out.push_back(row);
  }
}

TEST_F(SendReports, EverySendIsLoggedBeforeAndAfterItsRun) {
  setenv("KX_VOPL_EXIT", "2", 1);
  press(kEnter);
  press(kDown, 2);
  press(kF4);
  press('x');
  EXPECT_FALSE(run("SHO_REPORTS"));
  unsetenv("KX_VOPL_EXIT");
  EXPECT_EQ(logged(), std::vector<std::string>{"F4 Sales by region exit 2"});
  Sql log("SENDLOG.DAT");
  EXPECT_EQ(
      log.one("SELECT REPORT_ARG || '|' || DATA_ARG || '|' || DEVICE_ARG || '|' || PORT || '|' || REPORT FROM SENDLOG"),
      "C:\\RPT\\SALES.DEF|D:\\DATA\\CUST.DEF|O=LPT1|LPT1|" + std::to_string(positions[1]));
  EXPECT_EQ(log.one("SELECT ENDED >= STARTED AND STARTED > 0 FROM SENDLOG"), "1");
}

TEST_F(SendReports, ALogThatCannotBeWrittenCostsTheSendNothingButANotice) {
  fs::create_directory("SENDLOG.DAT");  // no file can be made there
  press(kEnter);
  press(kF4);
  press('x');  // the notice
  EXPECT_FALSE(run("SHO_REPORTS"));
  EXPECT_EQ(runs().size(), 1u);
  bool told = false;
  for (const Screen& sc : console.frames())
    for (int r = 1; r <= 25; ++r) told = told || sc.rowUtf8(r).find("not written to the send log") != std::string::npos;
  EXPECT_TRUE(told);
  EXPECT_EQ(listRow(1), "Audit");
}

TEST_F(SendReports, TheRunnerGetsAPathAsStoredNeverItsScreenForm) {
  {
    Sql reports("REPORTS.DAT");
    reports.exec(
        "UPDATE REPORTS SET RPT_PATH = '/srv/za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87/', RPT_DEF = 'R\xE2\x82\xAC.DEF' "
        "WHERE POSITION = " +
        std::to_string(positions[1]));
  }
  press(kEnter);
  press(kDown, 2);
  press(kF4);
  EXPECT_FALSE(run("SHO_REPORTS"));
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0][0], "/srv/za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87/R\xE2\x82\xAC.DEF");
  EXPECT_EQ(Sql("SENDLOG.DAT").one("SELECT REPORT_ARG FROM SENDLOG"), runs()[0][0]);
}

TEST_F(SendReports, MarkedReportsAreSentInListOrderThenSummedUp) {
  press(kEnter);
  press(kIns);    // Audit marked, the bar down to Payroll
  press(kCtrlT);  // Payroll, the bar to Sales by region
  press(kDown);
  press(kIns);  // Stock, the last row: the bar stays
  press(kUp, 3);
  press(kIns);  // Audit unmarked
  // Paging and the locator leave the marks on their records.
  press(kLastPage);
  type("s");
  pause(60);
  press(kFirstPage);
  press(kF4);
  press('x');  // the summary
  EXPECT_FALSE(run("SHO_REPORTS"));
  EXPECT_TRUE(shown(9, 11, "\u25BA"));   // Payroll
  EXPECT_TRUE(shown(11, 11, "\u25BA"));  // Stock
  EXPECT_TRUE(shown(22, 61, "2 marked"));
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0], (std::vector<std::string>{"", "", "O=LPT1", "", "", "O=LPT1"}));
  EXPECT_EQ(logged(), (std::vector<std::string>{"batch Stock exit 0", "batch Payroll exit 0"}));
  bool summed = false;
  for (const Screen& sc : console.frames())
    for (int r = 1; r <= 25; ++r) summed = summed || sc.rowUtf8(r).find("2 reports sent") != std::string::npos;
  EXPECT_TRUE(summed);
  // Sent, so no longer marked.
  EXPECT_EQ(clip(windowText(22, 58, 15)), "Ins to Mark");
  EXPECT_EQ(windowText(9, 8, 1), " ");
}

TEST_F(SendReports, CtrlCWhileABatchRunsStopsItBeforeTheNextReport) {
  // Ctrl+C at the terminal reaches the runner and KX Shell alike: the runner here sends it.
  fs::remove(bin / "vopl");
  {
    std::ofstream runner(bin / "vopl");
    runner << "#!/bin/sh\necho \"$1\" >> \"$KX_VOPL_LOG\"\nkill -INT $PPID\n";
  }
  fs::permissions(bin / "vopl", fs::perms::owner_all);
  press(kEnter);
  press(kIns, 3);  // Audit, Payroll, Sales by region
  press(kF4);
  press('x');  // the summary
  EXPECT_FALSE(run("SHO_REPORTS"));
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0], std::vector<std::string>{""});  // Audit alone
  bool told = false;
  for (const Screen& sc : console.frames())
    for (int r = 1; r <= 25; ++r)
      told = told || sc.rowUtf8(r).find("stopped with Ctrl+C, 2 still marked") != std::string::npos;
  EXPECT_TRUE(told);
  EXPECT_EQ(clip(windowText(22, 58, 15)), "2 marked");
  EXPECT_EQ(windowText(8, 8, 1), " ");
  EXPECT_EQ(windowText(9, 8, 1), "\u25BA");
}

TEST_F(SendReports, APathThatCannotBeGivenAsStoredIsRefusedAndLogged) {
  {
    Sql reports("REPORTS.DAT");
    reports.exec("UPDATE REPORTS SET RPT_PATH = CAST(X'2F73727600782F' AS TEXT) WHERE POSITION = " +
                 std::to_string(positions[1]));
  }
  press(kEnter);
  press(kDown, 2);
  press(kF4);
  press('x');  // the notice
  EXPECT_FALSE(run("SHO_REPORTS"));
  EXPECT_TRUE(runs().empty());
  bool told = false;
  for (const Screen& sc : console.frames())
    for (int r = 1; r <= 25; ++r)
      told = told || sc.rowUtf8(r).find("Not sent: the report's report path holds a NUL byte") != std::string::npos;
  EXPECT_TRUE(told);
  EXPECT_EQ(logged(), std::vector<std::string>{"F4 Sales by region not started 0"});
  EXPECT_TRUE(barOn(3));
}

TEST_F(SendReports, AfterF4TheBarStaysOnTheReportSentWhateverOthersDidMeanwhile) {
  // Another KX Shell adds a report above it, or deletes it, while the runner runs.
  struct Case {
    std::string doing;
    int downs;  // to "Sales by region"
    std::function<void()> meanwhile;
    std::string barOnReport;
  };
  ReportsRecord other;
  DataFile theirs(reportsDeclaration(other));
  const Case cases[] = {
      // Between the page's first entry and the bar: read again from the same first entry, another
      // report would stand under the bar.
      {"an add above", 2,
       [&] {
         theirs.open();
         theirs.clear();
         other.DESCR = "Basics";
         other.RPTIN = 9;
         theirs.add();
       },
       "Sales by region"},
      {"a delete", 3,
       [&] {
         theirs.open();
         theirs.get(positions[1]);
         theirs.remove();
       },
       "Stock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doing);
    registerProcedure("PRINT_RPT", [&] { c.meanwhile(); });
    press(kEnter);
    press(kDown, c.downs);
    press(kF4);
    EXPECT_FALSE(run("SHO_REPORTS"));
    int bar = 0;
    for (int r = 1; r <= 13; ++r)
      if (barOn(r)) bar = r;
    ASSERT_GT(bar, 0);
    EXPECT_EQ(listRow(bar), c.barOnReport);
    theirs.close();
  }
}

TEST_F(SendReports, SentReportsShowsTheLogNewestFirstAndFindsAReport) {
  setenv("KX_VOPL_EXIT", "3", 1);
  press(kEnter);
  press(kF4);  // Audit, failed
  press('x');
  EXPECT_FALSE(run("SHO_REPORTS"));
  unsetenv("KX_VOPL_EXIT");
  press(kEnter);
  press(kDown, 3);
  press(kF4);  // Stock
  press(kF3);
  EXPECT_FALSE(run("SHO_REPORTS"));
  EXPECT_EQ(windowText(2, 3, 70), centre("Sent Reports - everyone's", 70));
  EXPECT_EQ(clip(windowText(8, 30, 22)), "Stock");
  EXPECT_EQ(clip(windowText(9, 30, 22)), "Audit");
  EXPECT_EQ(clip(windowText(9, 64, 9)), "status 3");
  EXPECT_EQ(windowAttr(9, 30), 0x74);  // a failure in its own colour
  EXPECT_EQ(clip(windowText(8, 64, 9)), "ok");

  // Typing finds the report's newest send; Tab keeps to the user's own (all of them here); Enter
  // shows the whole entry; Esc goes back to the send list as it was.
  press(kEnter);
  press(kF3);
  type("au");
  pause(60);
  EXPECT_FALSE(run("SHO_REPORTS"));
  EXPECT_TRUE(barOn(2));
  press(kEnter);
  press(kF3);
  press(kTab);
  press(kDown);
  press(kEnter);
  EXPECT_FALSE(run("SHO_REPORTS"));
  EXPECT_EQ(windowText(2, 3, 70), centre("Sent Reports - yours", 70));
  EXPECT_TRUE(shown(9, 6, "How it ended  ended with status 3"));
  press(kEnter);
  press(kDown, 3);
  press(kF3);
  press(kEsc);
  EXPECT_FALSE(run("SHO_REPORTS"));
  EXPECT_EQ(windowText(2, 32, 12), "Reports List");
  EXPECT_TRUE(barOn(4));
}

}  // namespace
}  // namespace kx::testing
