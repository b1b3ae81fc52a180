// The runner's command line, piece by piece.
#include <gtest/gtest.h>

#include "data/globals.h"
#include "data/reports.h"
#include "send/print_report.h"

namespace kx {
namespace {

TEST(ReportCommandLine, IsBuiltFromTheRecordAndTheDevice) {
  struct Case {
    std::string rptPath, rptDef, datPath, dataDef, device, want;
  };
  const std::string p55(55, 'p'), d12(12, 'd'), q55(55, 'q'), e12(12, 'e'), dev14 = "DEVICE12345678";
  const Case cases[] = {
      // All four report fields and the device blank: 23 characters.
      {"", "", "", "", "", "vopl  " " O=" + std::string(14, ' ')},
      {"C:\\RPT\\", "SALES.DEF", "D:\\DATA\\", "CUST.DEF", "LPT1",
       "vopl C:\\RPT\\SALES.DEF D:\\DATA\\CUST.DEF O=LPT1" + std::string(10, ' ')},
      // A path without its closing separator is joined as it stands.
      {"C:\\RPT", "SALES.DEF", "", "", "LPT1", "vopl C:\\RPTSALES.DEF  O=LPT1" + std::string(10, ' ')},
      // Leading blanks stay.
      {"  C:\\R\\", " A.DEF", "", "", "", "vopl   C:\\R\\ A.DEF  O=" + std::string(14, ' ')},
      // Every field at its width, and a 14-character device: 157 characters, no blank at the end.
      {p55, d12, q55, e12, dev14, "vopl " + p55 + d12 + " " + q55 + e12 + " O=" + dev14},
  };
  for (const Case& c : cases) {
    REP = ReportsRecord{};
    REP.RPT_PATH = c.rptPath;
    REP.RPT_DEF = c.rptDef;
    REP.DAT_PATH = c.datPath;
    REP.DATA_DEF = c.dataDef;
    GLO.DEVICE = c.device;
    EXPECT_EQ(reportCommandLine(), c.want) << "report path [" << c.rptPath << "]";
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
