// kxdata: a catalogue copied from the files to the server and back, positions and memos kept; the
// copies it refuses and the one that fails, each leaving TO as it was; the faults check finds.
#include "tools/kxdata/kxdata.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <sstream>

#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/files/data_file.h"
#include "tests/testing/catalogue.h"
#include "tests/testing/pg_database.h"
#include "tests/testing/temp_dir.h"

namespace kx {
namespace {

void sql(const std::string& file, const std::string& statements) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  char* err = nullptr;
  if (sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &err) != SQLITE_OK) ADD_FAILURE() << err;
  sqlite3_free(err);
  sqlite3_close(db);
}

class KxDataTest : public ::testing::Test {
 protected:
  KxDataTest() {
    // A catalogue in the current directory, made as KX Shell makes it, with gaps in the positions.
    testing::makeReports({{"Sales", 1}, {"stock", 2}, {"Gone", 3}, {"sales", 4}});
    REPORTS.get(2);
    REP.INSTRUCT = "Print on\nthe blue paper";
    REPORTS.change();
    REPORTS.get(3);
    REPORTS.remove();
    testing::makeDevices({{"LPT1", "Laser", 2}, {"SCREEN", "Screen", 1}});
    REPORTS.close();
    ROZODI.close();
    std::filesystem::create_directory("back");
  }
  ~KxDataTest() override {
    REPORTS.close();
    ROZODI.close();
    keepDataFilesOn("");
  }
  int run(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    return data_tool::run(args, "", out, err);
  }
  // What a file holds, read through the file service on `database` ("" the current directory).
  std::string reports(const std::string& database) {
    REPORTS.close();
    keepDataFilesOn(database);
    REPORTS.open();
    std::string all;
    REPORTS.setToStart(ReportsRecord::BY_DESCR);
    while (!REPORTS.atEnd()) {
      REPORTS.next();
      REPORTS.get(REPORTS.position());
      all += std::to_string(REPORTS.position()) + " " + REP.DESCR.clip() + " " + std::to_string(REP.RPTIN) + " [" +
             REP.INSTRUCT + "]\n";
    }
    REPORTS.close();
    keepDataFilesOn("");
    return all;
  }

  // A database as kxdata names it: "database NAME on HOST port PORT".
  static std::string shown(const testing::PgDatabase& d) {
    const std::string& c = d.conninfo();
    const std::size_t port = c.find("port=") + 5;
    return "database " + d.name() + " on " + c.substr(5, c.find(' ') - 5) + " port " +
           c.substr(port, c.find(' ', port) - port);
  }

  testing::TempDir dir;
  testing::PgDatabase db;
  std::ostringstream out, err;
};

const char* const kCatalogue =
    "1 Sales 1 []\n"
    "4 sales 4 []\n"
    "2 stock 2 [Print on\nthe blue paper]\n";

TEST_F(KxDataTest, CopiesToTheServerAndBackKeepingPositionsAndMemos) {
  ASSERT_EQ(run({"copy", ".", db.conninfo()}), 0) << err.str();
  EXPECT_EQ(out.str(), "copied 3 reports (1 with instructions) and 2 devices from . to " + shown(db) + "\n");
  EXPECT_EQ(reports(db.conninfo()), kCatalogue);
  EXPECT_EQ(db.one("SELECT string_agg(port || ' ' || portord, ',' ORDER BY position) FROM kxshell.rozodi"),
            "LPT1 2,SCREEN 1");
  ASSERT_EQ(run({"check", db.conninfo()}), 0) << out.str();

  ASSERT_EQ(run({"copy", db.conninfo(), "back"}), 0) << err.str();
  std::filesystem::current_path("back");
  EXPECT_EQ(reports(""), kCatalogue);
  ASSERT_EQ(run({"check"}), 0) << out.str();
  // The copy made the log as it made the rest, empty.
  EXPECT_EQ(out.str(),
            "checking .\nREPORTS.DAT: 3 records checked\nROZODI.DAT: 2 records checked\n"
            "SENDLOG.DAT: 0 records checked\nno faults found\n");
  std::filesystem::current_path("..");

  // New positions on the server lie past every copied one.
  REPORTS.close();
  keepDataFilesOn(db.conninfo());
  REPORTS.open();
  REPORTS.clear();
  REP.DESCR = "New";
  REP.RPTIN = 5;
  REPORTS.add();
  ASSERT_EQ(errorCode(), kNoError) << errorText();
  EXPECT_GT(REPORTS.position(), 4);
}

TEST_F(KxDataTest, RefusesAFullOrMissingPlaceAndAFailedCopyLeavesNothing) {
  ASSERT_EQ(run({"copy", ".", db.conninfo()}), 0) << err.str();
  EXPECT_EQ(run({"copy", ".", db.conninfo()}), 1);
  EXPECT_EQ(err.str(), "kxdata: REPORTS.DAT in " + shown(db) +
                           " already holds records: kxdata copies only into an empty catalogue\n");
  EXPECT_EQ(run({"copy", "back", db.conninfo()}), 1);
  EXPECT_EQ(err.str(), "kxdata: no catalogue in back\n");
  EXPECT_EQ(run({"copy", "nowhere", "back"}), 1);
  EXPECT_EQ(err.str(), "kxdata: no directory nowhere\n");
  EXPECT_EQ(run({"copy", ".", "."}), 1);
  EXPECT_EQ(run({"copy", "."}), 2);

  // An instruction number that is no number is 0 on the server and sorts first there, last in the
  // file: the keys disagree, and nothing is committed.
  sql("REPORTS.DAT", "INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('Odd', 'abc')");
  testing::PgDatabase other;
  EXPECT_EQ(run({"copy", ".", other.conninfo()}), 1);
  EXPECT_NE(err.str().find("does not agree with it by the key RPTIN_KEY"), std::string::npos) << err.str();
  EXPECT_EQ(other.one("SELECT count(*) FROM kxshell.reports"), "0");
  EXPECT_EQ(other.one("SELECT count(*) FROM kxshell.rozodi"), "0");
}

TEST_F(KxDataTest, NoPasswordInWhatItSays) {
  const std::string withPassword = db.conninfo() + " password=s3cret";
  EXPECT_EQ(run({"copy", ".", withPassword}), 0) << err.str();
  EXPECT_EQ(run({"copy", ".", withPassword}), 1);
  EXPECT_EQ(run({"check", withPassword}), 0);
  EXPECT_EQ((out.str() + err.str()).find("s3cret"), std::string::npos) << out.str() << err.str();
}

TEST_F(KxDataTest, CheckFindsWhatIsWrong) {
  sql("REPORTS.DAT", "INSERT INTO INSTRUCT VALUES (77, 'nobody''s')");
  EXPECT_EQ(run({"check"}), 1);
  EXPECT_EQ(out.str(),
            "checking .\nREPORTS.DAT: memos without their record: 1\nREPORTS.DAT: 3 records checked\n"
            "ROZODI.DAT: 2 records checked\nSENDLOG.DAT: missing (made with the first send)\n1 fault found\n");

  sql("REPORTS.DAT", "DELETE FROM INSTRUCT WHERE POSITION = 77");
  ASSERT_EQ(run({"copy", ".", db.conninfo()}), 0) << err.str();
  db.exec("DROP INDEX kxshell.by_port");
  EXPECT_EQ(run({"check", db.conninfo()}), 1);
  EXPECT_NE(out.str().find("ROZODI.DAT: a key is missing or differs"), std::string::npos) << out.str();
  EXPECT_EQ(run({"check", "back"}), 1);
  EXPECT_NE(out.str().find("no catalogue in back"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace kx
