// kxsend and kxdata log: reports found by description or position before anything runs, the
// runner started with F4's arguments as stored, each send logged, the exit status; the log read
// back as a table, CSV and JSON, filtered and pruned; one user's entries kept apart by the file
// service's key range.
#include "tools/kxsend/kxsend.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/reports.h"
#include "data/rozodi.h"
#include "data/sendlog.h"
#include "runtime/files/busy_wait.h"
#include "runtime/files/data_file.h"
#include "tests/testing/catalogue.h"
#include "tests/testing/sql.h"
#include "tests/testing/temp_dir.h"
#include "tools/kxdata/kxdata.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

class KxSendTest : public ::testing::Test {
 protected:
  KxSendTest() : bin(dir.path() / "bin"), calls(dir.path() / "vopl.log") {
    positions = testing::makeReports({{"Sales", 1}, {"Stock", 2}, {"sales", 3}, {"Audit", 4}});
    {
      testing::Sql db("REPORTS.DAT");
      db.exec(
          "UPDATE REPORTS SET RPT_PATH = '/srv/za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87/', RPT_DEF = 'R\xE2\x82\xAC.DEF' "
          "WHERE DESCR = 'Stock'");
    }
    testing::makeDevices({{"LPT1", "Laser", 1}, {"CON", "Screen", 2}});
    REPORTS.close();
    ROZODI.close();
    fs::create_directory(bin);
    fs::create_symlink(KX_FIXTURES_DIR "/vopl-recorder", bin / "vopl");
    const char* path = getenv("PATH");
    oldPath = path ? path : "";
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    setenv("KX_VOPL_LOG", calls.c_str(), 1);
  }
  ~KxSendTest() override {
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("KX_VOPL_EXIT");
    REPORTS.close();
    ROZODI.close();
    SENDLOG.close();
    setBusyWait(nullptr);
  }
  int send(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    return send_tool::run(args, nullptr, out, err);
  }
  int log(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    std::vector<std::string> all{"log"};
    all.insert(all.end(), args.begin(), args.end());
    return data_tool::run(all, "", out, err);
  }
  long newlines() const {
    const std::string s = out.str();
    return long(std::count(s.begin(), s.end(), '\n'));
  }
  std::vector<std::string> runnerGot() const {
    std::vector<std::string> lines;
    std::ifstream in(calls);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  testing::TempDir dir;
  fs::path bin, calls;
  std::string oldPath;
  std::vector<std::int32_t> positions;
  std::ostringstream out, err;
};

TEST_F(KxSendTest, FindsEveryReportFirstAndRunsNothingWhenOneIsMissing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;
  };
  // clang-format off
  const Case cases[] = {
      {{"--device", "LPT1", "Audit", "Nothing"}, 1, "kxsend: no report \"Nothing\" in REPORTS.DAT\n"},
      {{"--device", "LPT1", "SALES"}, 1, "kxsend: \"SALES\" names 2 reports (#1, #3): give one as #POSITION\n"},
      {{"--device", "LPT9", "Audit"}, 1, "kxsend: no device LPT9 in ROZODI.DAT (kxdevices list shows them)\n"},
      {{"--device", "LPT1", "#99"}, 1, "kxsend: no report at record position 99\n"},
      {{"--device", "LPT1", "#x"}, 1, "kxsend: no report at record position x\n"},
      {{"Audit"}, 2, "kxsend: no --device given\n"},
      {{"--device", "LPT1"}, 2, "kxsend: no REPORT given\n"},
      {{"--directory", ".", "--database", "host=x", "--device", "LPT1", "Audit"}, 2,
       "kxsend: --directory and --database name two catalogues: give one\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(send(c.args), c.status);
    EXPECT_EQ(err.str().substr(0, c.said.size()), c.said);
  }
  EXPECT_TRUE(runnerGot().empty());
  EXPECT_FALSE(fs::exists("SENDLOG.DAT"));
}

TEST_F(KxSendTest, RunsEachReportWithF4sArgumentsAsStoredAndLogsIt) {
  ASSERT_EQ(send({"--device=LPT1", "stock", "#3"}), 0) << err.str();
  EXPECT_EQ(runnerGot(), (std::vector<std::string>{"/srv/za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87/R\xE2\x82\xAC.DEF", "",
                                                   "O=LPT1", "", "", "O=LPT1"}));
  setenv("KX_VOPL_EXIT", "4", 1);
  EXPECT_EQ(send({"--device", "CON", "Audit"}), 3);
  EXPECT_EQ(err.str(), "kxsend: Audit: ended with status 4\n");

  ASSERT_EQ(log({"--csv"}), 0) << err.str();
  std::istringstream csv(out.str());
  std::vector<std::string> lines;
  for (std::string l; std::getline(csv, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u) << out.str();
  EXPECT_EQ(lines[0],
            "entry,started,ended,who,host,terminal,via,report,description,rptin,port,device,report_arg,data_arg,"
            "device_arg,ending,code,why");
  // Newest first; the times from the store's clock, in UTC.
  EXPECT_NE(lines[1].find(",kxsend,4,Audit,4,CON,Screen,,,O=CON,exit,4,"), std::string::npos) << lines[1];
  EXPECT_NE(lines[3].find(",Stock,2,LPT1,Laser,/srv/za"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[3].substr(0, 2), "1,");
  EXPECT_EQ(lines[3][12], 'T');
}

TEST_F(KxSendTest, TheLogIsFilteredPrintedForProgramsAndPrunedInOneGo) {
  ASSERT_EQ(send({"--device", "LPT1", "Audit", "Stock"}), 0);
  ASSERT_EQ(send({"--device", "CON", "#1"}), 0);
  {
    // An entry of someone else's, long ago, that never came back.
    testing::Sql db("SENDLOG.DAT");
    db.exec(
        "INSERT INTO SENDLOG (NEWEST, STARTED, WHO, VIA, DESCR, PORT) VALUES (-9, 946684800, 'eve', 'F4', "
        "'Old \"one\"', 'LPT1')");
  }
  struct Case {
    std::vector<std::string> args;
    int entries;
  };
  // clang-format off
  const Case cases[] = {
      {{}, 4}, {{"--device", "LPT1"}, 3}, {{"--user", "eve"}, 1}, {{"--report", "AUD"}, 1},
      {{"--since", "2001-01-01"}, 3}, {{"--until", "2001-01-01 00:00"}, 1}, {{"--user", "eve", "--device", "CON"}, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ASSERT_EQ(log(c.args), 0) << err.str();
    EXPECT_EQ(newlines(), c.entries + 1) << out.str();
  }
  ASSERT_EQ(log({"--json", "--user", "eve"}), 0);
  EXPECT_NE(out.str().find("\"description\": \"Old \\\"one\\\"\""), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("\"ending\": \"\""), std::string::npos);
  EXPECT_EQ(out.str().front(), '[');
  ASSERT_EQ(log({"--user", "eve"}), 0);
  EXPECT_NE(out.str().find("not finished"), std::string::npos) << out.str();
  ASSERT_EQ(log({"--user", "eve", "--csv"}), 0);
  EXPECT_NE(out.str().find("\n4,2000-01-01T00:00:00.000Z,,eve,,,F4,0,\"Old \"\"one\"\"\",0,LPT1,"), std::string::npos)
      << out.str();

  EXPECT_EQ(log({"--prune-before", "2001-02-30"}), 1);
  EXPECT_NE(err.str().find("is not a date"), std::string::npos);
  EXPECT_EQ(log({"--prune-before", "2001-01-01", "--csv"}), 1);
  ASSERT_EQ(log({"--prune-before", "2001-01-01"}), 0) << err.str();
  EXPECT_EQ(out.str(), "removed 1 entry sent before 2001-01-01 00:00:00\n");
  ASSERT_EQ(log({}), 0);
  EXPECT_EQ(newlines(), 4);
}

TEST_F(KxSendTest, AKeyRangeKeepsToOneUsersEntriesEitherWay) {
  SENDLOG.create();
  ASSERT_EQ(errorCode(), kNoError) << errorText();
  // Names that sort round "bob", and case that the key does not see.
  for (const char* who : {"al", "BOB", "bob", "carl", "Bob", "bobby"}) {
    SENDLOG.clear();
    LOG.NEWEST = kNewestHighest;
    LOG.WHO = who;
    LOG.DESCR = "R";
    SENDLOG.add();
    ASSERT_EQ(errorCode(), kNoError) << errorText();
  }
  SENDLOG.clear();
  LOG.WHO = "bob";
  SENDLOG.limitTo(SendlogRecord::BY_WHO, 1);
  auto walk = [](bool forward) {
    std::vector<std::int32_t> got;
    SENDLOG.setToStart(SendlogRecord::BY_WHO);
    for (;;) {
      forward ? SENDLOG.next() : SENDLOG.previous();
      if (errorCode() != kNoError) break;
      got.push_back(SENDLOG.position());
    }
    EXPECT_EQ(errorCode(), kRecordNotFound);
    return got;
  };
  // Newest first: 5 ("Bob"), 3, 2.
  EXPECT_EQ(walk(true), (std::vector<std::int32_t>{5, 3, 2}));
  EXPECT_EQ(walk(false), (std::vector<std::int32_t>{2, 3, 5}));
  // A point set from a buffer that holds another name still lies in the range.
  LOG.WHO = "carl";
  LOG.NEWEST = -3;
  SENDLOG.setToKey(SendlogRecord::BY_WHO);
  SENDLOG.next();
  EXPECT_EQ(SENDLOG.position(), 3);
  SENDLOG.limitTo(SendlogRecord::BY_WHO, 0);
  SENDLOG.setToStart(SendlogRecord::BY_WHO);
  SENDLOG.next();
  EXPECT_EQ(SENDLOG.position(), 1);  // "al": every entry again
}

}  // namespace
}  // namespace kx
