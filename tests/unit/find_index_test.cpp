// The find index of the SQLite files (runtime/files/sqlite_find.h) as other programs meet it: it
// stays true when they write the tables with plain SQL, a file made before it existed gets it by
// the key rebuild (or, read-only, is looked through), too many records off its order ask for the
// rebuild, and the store's full check tells an index that disagrees with the records.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "data/reports.h"
#include "runtime/files/sqlite_find.h"
#include "runtime/files/sqlite_store.h"
#include "tests/testing/sql.h"
#include "tests/testing/temp_dir.h"

namespace kx {
namespace {

using testing::Sql;

class FindIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FileStatus s = store.create();
    ASSERT_TRUE(s.ok()) << s.text;
  }
  // The positions of the records that hold `text`, in key order.
  std::vector<std::int64_t> found(const std::string& text, SqliteStore& in) {
    RowBatch rows;
    FileStatus s = in.scanFound(text, ReportsRecord::BY_DESCR.index, Direction::Forward, KeyBound::start(), 50,
                                FieldSet::none(), rows);
    EXPECT_TRUE(s.ok()) << s.text;
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < rows.size(); ++i) out.push_back(rows[i].position);
    return out;
  }
  std::vector<std::int64_t> found(const std::string& text) { return found(text, store); }
  std::vector<std::string> problems() {
    std::vector<std::string> p, notes;
    FileStatus s = store.checkIntegrity(p, notes);
    EXPECT_TRUE(s.ok()) << s.text;
    return p;
  }
  using Positions = std::vector<std::int64_t>;

  testing::TempDir dir;
  SqliteStore store{REPORTS.decl()};
};

TEST_F(FindIndexTest, StaysTrueWhateverSqlAnotherProgramWritesWith) {
  Sql other("REPORTS.DAT");
  other.exec("INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('Warehouse Summary', 1), ('Sales', 2), ('Stock', 3)");
  other.exec("INSERT INTO INSTRUCT (POSITION, MEMO) VALUES (2, 'green-bar paper')");
  EXPECT_EQ(found("ware"), Positions{1});
  EXPECT_EQ(found("green"), Positions{2});

  // A memo replaced, changed and removed; a description changed; a record deleted with its memo
  // gone first; a record put in over another at its position.
  other.exec("INSERT OR REPLACE INTO INSTRUCT (POSITION, MEMO) VALUES (2, 'white paper')");
  EXPECT_EQ(found("green"), Positions{});
  EXPECT_EQ(found("white"), Positions{2});
  other.exec("UPDATE INSTRUCT SET MEMO = 'warehouse copy' WHERE POSITION = 2");
  EXPECT_EQ(found("ware"), (Positions{2, 1}));
  other.exec("UPDATE REPORTS SET DESCR = 'Aardvark' WHERE POSITION = 3");
  EXPECT_EQ(found("stock"), Positions{});
  EXPECT_EQ(found("aard"), Positions{3});
  EXPECT_EQ(found("a"), (Positions{3, 2, 1})) << "in the new key order";
  other.exec("DELETE FROM INSTRUCT WHERE POSITION = 2; DELETE FROM REPORTS WHERE POSITION = 2");
  EXPECT_EQ(found("ware"), Positions{1});
  other.exec("INSERT OR REPLACE INTO REPORTS (POSITION, DESCR, RPTIN) VALUES (1, 'Payroll', 1)");
  EXPECT_EQ(found("ware"), Positions{});
  EXPECT_EQ(found("payroll"), Positions{1});
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

TEST_F(FindIndexTest, AFileMadeBeforeTheIndexGetsItByTheKeyRebuildOrIsLookedThroughReadOnly) {
  Sql other("REPORTS.DAT");
  other.exec("INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('Warehouse', 1), ('Sales', 2)");
  other.exec("INSERT INTO INSTRUCT (POSITION, MEMO) VALUES (2, 'ware in the memo')");
  store.close();
  // As earlier versions made it: no index, no triggers.
  for (const char* drop : {"TRIGGER REPORTS_FIND_BEFORE_ADD", "TRIGGER REPORTS_FIND_ADD", "TRIGGER REPORTS_FIND_CHANGE",
                           "TRIGGER REPORTS_FIND_REMOVE", "TRIGGER INSTRUCT_FIND_BEFORE_ADD",
                           "TRIGGER INSTRUCT_FIND_ADD", "TRIGGER INSTRUCT_FIND_CHANGE", "TRIGGER INSTRUCT_FIND_REMOVE",
                           "TABLE REPORTS_FIND", "VIEW REPORTS_FIND_TEXT", "TABLE REPORTS_FIND_ORDER"})
    other.exec(std::string("DROP ") + drop);

  // A file nobody may write keeps what it has: opened as it is, and looked through.
  ASSERT_EQ(::chmod("REPORTS.DAT", 0444), 0);
  if (::access("REPORTS.DAT", W_OK) != 0) {
    SqliteStore readOnly(REPORTS.decl());
    FileStatus s = readOnly.open();
    EXPECT_TRUE(s.ok()) << s.text;
    EXPECT_EQ(found("ware", readOnly), (Positions{2, 1}));
    readOnly.close();
  }
  ASSERT_EQ(::chmod("REPORTS.DAT", 0644), 0);

  EXPECT_EQ(store.open().code, kKeysDamaged);
  EXPECT_EQ(found("ware"), (Positions{2, 1})) << "looked through until the rebuild";
  ASSERT_TRUE(store.buildKeys().ok());
  ASSERT_TRUE(store.open().ok());
  EXPECT_EQ(found("ware"), (Positions{2, 1}));
  other.exec("INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('Software', 3)");
  EXPECT_EQ(found("ware"), (Positions{2, 3, 1}));
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

TEST_F(FindIndexTest, RecordsOffTheOrderAreFoundInItAndTooManyAskForTheRebuild) {
  // Each new name between the last one and the next: the gap between two ranks halves each time,
  // until the records that follow have no rank left between their neighbours.
  Sql other("REPORTS.DAT");
  other.exec("INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('B', 1)");
  other.exec("BEGIN");
  for (int i = 0; i < int(kMostOffOrderRecords) + 20; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "A%06d", i);
    other.exec("INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('" + std::string(name) + "', " + std::to_string(i + 2) +
               ")");
  }
  other.exec("COMMIT");
  EXPECT_GT(std::stoi(other.one("SELECT count(*) FROM REPORTS_FIND_ORDER WHERE RANK <= 0")), 1000);
  const Positions a = found("a0");
  ASSERT_EQ(a.size(), 50u);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], std::int64_t(i) + 2) << "in key order";
  store.close();
  EXPECT_EQ(store.open().code, kKeysDamaged);
  ASSERT_TRUE(store.buildKeys().ok());
  EXPECT_EQ(other.one("SELECT count(*) FROM REPORTS_FIND_ORDER WHERE RANK <= 0"), "0");
  EXPECT_TRUE(store.open().ok());
  EXPECT_EQ(found("a0"), a);
}

TEST_F(FindIndexTest, TheFullCheckTellsAnIndexThatDisagreesWithTheRecords) {
  Sql other("REPORTS.DAT");
  other.exec("INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('Warehouse', 1), ('Sales', 2)");
  EXPECT_EQ(problems(), std::vector<std::string>{});
  // A program that writes past the triggers: the index no longer knows what the record holds.
  other.exec("DROP TRIGGER REPORTS_FIND_CHANGE");
  other.exec("UPDATE REPORTS SET DESCR = 'Zebra' WHERE POSITION = 2");
  const std::vector<std::string> p = problems();
  ASSERT_EQ(p.size(), 2u) << ::testing::PrintToString(p);
  EXPECT_EQ(p[0].rfind("find index does not match the records", 0), 0u) << p[0];
  EXPECT_EQ(p[1], "records out of key order in the find index: 1");
}

}  // namespace
}  // namespace kx
