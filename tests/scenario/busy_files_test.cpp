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
const std::string kDevicesWaiting = centre("ROZODI.DAT is in use by another program - waiting (Ctrl+C gives up)", 80);
const std::string kDevicesGaveUp = centre("Gave up waiting for ROZODI.DAT - nothing was done", 80);

class BusyFiles : public ReportsListScenario {
 protected:
  BusyFiles() : other("REPORTS.DAT") {
    watchDataFiles();
    addItems(30);
    std::vector<Device> devices;
    for (int i = 0; i < 30; ++i) devices.push_back({"D" + std::to_string(i), "Device " + twoDigits(i), double(i)});
    makeDevices(devices);
  }
  static std::string twoDigits(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }
  // Row i of the device list (screen rows 8 to 20, the description from column 33).
  std::string deviceAt(int i) const { return clip(text(7 + i, 33, 15)); }

  // Another program takes the catalogue (BEGIN IMMEDIATE keeps writers out; its readers no
  // program keeps out while KX Shell has it open: a WAL journal) once the script gets here, and
  // lets go of it later.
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

// A read waits for the devices' file held by another program (its DELETE journal lets a
// transaction keep readers out); once the wait is over its line goes, and what lay beneath it is
// back.
TEST_F(BusyFiles, TheLineOfAWaitIsGoneOnceTheWaitIsOver) {
  Sql held("ROZODI.DAT");
  held.exec("BEGIN EXCLUSIVE");
  pause(100);
  meanwhile([&held] { held.exec("ROLLBACK"); });
  pause(60);
  GLO.ACTION = kActionLookup;
  EXPECT_FALSE(run("SHO_PORT"));
  EXPECT_TRUE(row25Said(kDevicesWaiting));
  EXPECT_EQ(text(25, 1, 80), std::string(80, ' '));
  EXPECT_FALSE(screen().statusLine());
  EXPECT_EQ(deviceAt(1), "Device 00");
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
  Sql held("ROZODI.DAT");
  meanwhile([&held] { held.exec("BEGIN EXCLUSIVE"); });
  press(kLastPage);
  pause(100);
  press(kReject);
  pause(60);
  meanwhile([&held] { held.exec("ROLLBACK"); });
  press(kLastPage);
  pause(60);
  GLO.ACTION = kActionLookup;
  EXPECT_FALSE(run("SHO_PORT"));
  EXPECT_TRUE(row25Said(kDevicesGaveUp));
  // After the given-up key: the first page, as it was.
  bool firstPageAfterGivingUp = false;
  for (const Screen& s : console.frames())
    if (s.rowUtf8(25) == kDevicesGaveUp) firstPageAfterGivingUp = s.row(8).substr(32, 9) == "Device 00";
  EXPECT_TRUE(firstPageAfterGivingUp);
  EXPECT_EQ(deviceAt(1), "Device 17");
}

TEST_F(BusyFiles, AListThatCannotReadItsFirstPageDoesNotOpen) {
  Sql held("ROZODI.DAT");
  held.exec("BEGIN EXCLUSIVE");
  pause(100);
  press(kReject);
  GLO.ACTION = kActionLookup;
  // Back to the caller at once, with no key read.
  EXPECT_TRUE(run("SHO_PORT"));
  EXPECT_TRUE(row25Said(kDevicesGaveUp));
}

}  // namespace
}  // namespace kx::testing
