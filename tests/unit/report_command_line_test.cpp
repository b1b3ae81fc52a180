// The runner's command line, piece by piece, and the three arguments it is started with.
#include <gtest/gtest.h>

#include "data/globals.h"
#include "data/reports.h"
#include "send/print_report.h"

namespace kx {
namespace {

TEST(ReportCommandLine, IsBuiltFromTheRecordAndTheDevice) {
  struct Case {
    std::string rptPath, rptDef, datPath, dataDef, device, want;
    std::vector<std::string> args;
  };
  const std::string p55(55, 'p'), d12(12, 'd'), q55(55, 'q'), e12(12, 'e'), dev14 = "DEVICE12345678";
  // clang-format off
  const Case cases[] = {
      // All four report fields and the device blank: 23 characters.
      {"", "", "", "", "", "vopl  " " O=" + std::string(14, ' '), {"", "", "O="}},
      {"C:\\RPT\\", "SALES.DEF", "D:\\DATA\\", "CUST.DEF", "LPT1",
       "vopl C:\\RPT\\SALES.DEF D:\\DATA\\CUST.DEF O=LPT1" + std::string(10, ' '),
       {"C:\\RPT\\SALES.DEF", "D:\\DATA\\CUST.DEF", "O=LPT1"}},
      // A path without its closing separator is joined as it stands.
      {"C:\\RPT", "SALES.DEF", "", "", "LPT1", "vopl C:\\RPTSALES.DEF  O=LPT1" + std::string(10, ' '),
       {"C:\\RPTSALES.DEF", "", "O=LPT1"}},
      // Leading blanks stay.
      {"  C:\\R\\", " A.DEF", "", "", "", "vopl   C:\\R\\ A.DEF  O=" + std::string(14, ' '),
       {"  C:\\R\\ A.DEF", "", "O="}},
      // Blanks inside a path or a device belong to their argument; a blank report path does not
      // move the database definition into the report's place.
      {"/srv/my reports/", "SALES.DEF", "/srv/data/", "CUST.DEF", "My Printer",
       "vopl /srv/my reports/SALES.DEF /srv/data/CUST.DEF O=My Printer    ",
       {"/srv/my reports/SALES.DEF", "/srv/data/CUST.DEF", "O=My Printer"}},
      {"   ", "", "/srv/data/", "CUST.DEF", "LPT1", "vopl  /srv/data/CUST.DEF O=LPT1" + std::string(10, ' '),
       {"", "/srv/data/CUST.DEF", "O=LPT1"}},
      // Every field at its width, and a 14-character device: 157 characters, no blank at the end.
      {p55, d12, q55, e12, dev14, "vopl " + p55 + d12 + " " + q55 + e12 + " O=" + dev14,
       {p55 + d12, q55 + e12, "O=" + dev14}},
      // clang-format on
  };
  for (const Case& c : cases) {
    REP = ReportsRecord{};
    REP.RPT_PATH = c.rptPath;
    REP.RPT_DEF = c.rptDef;
    REP.DAT_PATH = c.datPath;
    REP.DATA_DEF = c.dataDef;
    GLO.DEVICE = c.device;
    EXPECT_EQ(reportCommandLine(), c.want) << "report path [" << c.rptPath << "]";
    EXPECT_EQ(reportArguments(), c.args) << "report path [" << c.rptPath << "]";
  }
  EXPECT_EQ(reportCommandLine().size(), 157u);
  REP = ReportsRecord{};
  GLO.DEVICE = "";
  EXPECT_EQ(reportCommandLine().size(), 23u);
  GLO.DEVICE = "LPT1";
  REP.RPT_PATH = "C:\\RPT\\";
  REP.RPT_DEF = "SALES.DEF";
  REP.DAT_PATH = "D:\\DATA\\";
  REP.DATA_DEF = "CUST.DEF";
  EXPECT_EQ(reportCommandLine().size(), 55u);
  resetGlobals();
  REP = ReportsRecord{};
}

}  // namespace
}  // namespace kx
