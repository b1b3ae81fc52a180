// Lists that stay fresh: what another user adds, changes or deletes shows while a list waits for
// a key, redrawn in place with the bar on its record, the locator and the find line as they were;
// and while nothing changes, nothing is read.
#include <string>
#include <vector>

#include "data/globals.h"
#include "data/rozodi.h"
#include "runtime/files/data_file_testing.h"
#include "tests/scenario/reports_list_fixture.h"
#include "tests/testing/sql.h"

namespace kx::testing {
namespace {

class FreshLists : public ReportsListScenario {
 protected:
  // Another KX Shell, or any program, writing REPORTS.DAT once the script gets here; then the
  // time for the list to look again.
  void otherWrites(const std::string& sql) {
    meanwhile([sql] { Sql("REPORTS.DAT").exec(sql); });
    pause(60);
  }
  std::string bar() const { return descrAt(barRow()); }
};

TEST_F(FreshLists, AnotherUsersAddChangeAndDeleteShowInPlaceWithTheBarOnItsRecord) {
  addItems(20);
  press(kDown, 4);  // the bar on Item 04, row 5
  otherWrites("INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('Item 00a', 100)");
  meanwhile([&] {
    EXPECT_EQ(page()[1], "Item 00a");
    EXPECT_EQ(barRow(), 6) << "the page from the same first record, the bar on its record";
  });
  otherWrites("UPDATE REPORTS SET DESCR = 'Item 04 renamed' WHERE RPTIN = 5");
  meanwhile([&] { EXPECT_EQ(bar(), "Item 04 renamed"); });
  otherWrites("DELETE FROM REPORTS WHERE RPTIN = 5");
  meanwhile([&] { EXPECT_EQ(bar(), "Item 05") << "on the next by key"; });
  // A record added above the page pushes the bar's record below it: the page follows it.
  otherWrites(
      "INSERT INTO REPORTS (DESCR, RPTIN) SELECT 'Item 00' || char(97 + value), 200 + value FROM "
      "(SELECT 1 AS value UNION SELECT 2 UNION SELECT 3 UNION SELECT 4 UNION SELECT 5 UNION SELECT 6 "
      "UNION SELECT 7 UNION SELECT 8)");
  long before = 0;
  meanwhile([&] {
    EXPECT_EQ(bar(), "Item 05");
    EXPECT_EQ(barRow(), 6);
    before = TEST_statementCount(REPORTS);
  });
  pause(1000);
  meanwhile([&] { EXPECT_EQ(TEST_statementCount(REPORTS), before) << "nothing read while nothing changed"; });
  press(kDown);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_EQ(bar(), "Item 06") << "the keys go on from the page as it is shown";
}

TEST_F(FreshLists, TheLocatorAndTheFindLineStay) {
  addItems(30);
  type("Item 1");
  pause(60);
  otherWrites("INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('Item 10a', 100)");
  meanwhile([&] {
    EXPECT_EQ(text(4, 20, 6), "Item 1");
    EXPECT_EQ(page()[1], "Item 10a");
  });
  press(kCtrlF);
  type("a");
  otherWrites("INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('Abacus', 101)");
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_EQ(page(), (std::vector<std::string>{"Abacus", "Item 10a"}));
  EXPECT_EQ(text(4, 12, 9), "Find:   a");
  EXPECT_EQ(screen().cursorCol(), 21);
}

TEST_F(FreshLists, TheDeviceListShowsADeviceAddedMeanwhile) {
  makeDevices({{"LPT1", "Printer", 1}, {"CON", "Screen", 3}});
  GLO.ACTION = kActionLookup;
  meanwhile(
      [] { Sql("ROZODI.DAT").exec("INSERT INTO ROZODI (PORT, PORTDES, PORTORD) VALUES ('LPT2', 'Plotter', 2)"); });
  pause(60);
  EXPECT_FALSE(run("SHO_PORT"));
  EXPECT_EQ(text(9, 33, 15), "Plotter        ");
}

}  // namespace
}  // namespace kx::testing
