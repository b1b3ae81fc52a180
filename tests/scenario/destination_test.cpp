// The destination panel DIRECT and the device list SHO_PORT it opens: what the user sees, which
// device becomes GLO.DEVICE, and how each way out leaves things.
#include <algorithm>
#include <cstdio>
#include <tuple>

#include "data/globals.h"
#include "data/rozodi.h"
#include "runtime/terminal/cp437.h"
#include "runtime/ui/procedures.h"
#include "send/device_list.h"
#include "tests/testing/catalogue.h"
#include "tests/testing/scenario.h"

namespace kx::testing {
namespace {

// The device list stands at screen row 3, column 21; the panel at row 5, column 61.
constexpr int kListTop = 3, kListLeft = 21;
constexpr int kPanelTop = 5, kPanelLeft = 61;

// clang-format off
const std::vector<Device> kFive = {
    {"LPT1", "Printer", 1}, {"CON", "Screen", 2}, {"FILE", "Disk File", 3},
    {"LPT2", "Laser Printer", 4}, {"COM1", "Plotter", 5},
};
// clang-format on

std::vector<Device> numbered(int n) {
  std::vector<Device> d;
  for (int i = 1; i <= n; ++i) {
    char port[16], descr[24];
    std::snprintf(port, sizeof port, "D%02d", i);
    std::snprintf(descr, sizeof descr, "Device %02d", i);
    // Added in reverse: the list follows PORTORD, not the order of adding.
    d.insert(d.begin(), Device{port, descr, static_cast<double>(i)});
  }
  return d;
}

class Destination : public Scenario {
 protected:
  Destination() {
    registerProcedure("SHO_PORT", [this] {
      // A device list that closed without reading a key would have the panel open it for ever.
      if (++deviceListVisits > 10) throw ScriptExhausted{};
      SHO_PORT();
    });
  }
  // What the user saw at the last key wait.
  const Screen& seen() const { return console.frames().back(); }
  std::string listText(int r, int c, int width) const {
    return cp437ToUtf8(seen().row(kListTop + r - 1).substr(kListLeft + c - 2, width));
  }
  std::string panelText(int r, int c, int width) const {
    return cp437ToUtf8(seen().row(kPanelTop + r - 1).substr(kPanelLeft + c - 2, width));
  }
  Attr listAttr(int r, int c) const { return seen().at(kListTop + r - 1, kListLeft + c - 1).attr; }
  Attr panelAttr(int r, int c) const { return seen().at(kPanelTop + r - 1, kPanelLeft + c - 1).attr; }
  // The descriptions in the device list's rows, up to the first blank row.
  std::vector<std::string> rows() const {
    std::vector<std::string> d;
    for (int r = 6; r <= 18; ++r) {
      std::string s = clip(listText(r, 13, 15));
      if (s.empty()) break;
      d.push_back(s);
    }
    return d;
  }
  int barRow() const {
    for (int r = 6; r <= 18; ++r)
      if (listAttr(r, 12) == 0x1F) return r - 5;
    return 0;
  }

  int deviceListVisits = 0;
};

TEST_F(Destination, FirstVisitShowsABlankDeviceBesideTheDeviceListCellByCell) {
  makeDevices(kFive);
  EXPECT_FALSE(run("DIRECT"));

  // clang-format off
  const std::vector<std::string> panel = {
      "╔══════════════════╗",
      "║                  ║",
      "║                  ║",
      "║  SEND            ║",
      "║    Reports To    ║",
      "║                  ║",  // the device: blank in a fresh run
      "║                  ║",
      "║                  ║",
      "║                  ║",
      "║                  ║",
      "╚══════════════════╝",
  };
  // clang-format on
  for (int r = 1; r <= 11; ++r) EXPECT_EQ(panelText(r, 1, 20), panel[r - 1]) << "panel row " << r;

  const std::string side = "║" + std::string(37, ' ') + "║";
  auto row = [](const std::string& d) { return "║" + std::string(11, ' ') + d + std::string(11, ' ') + "║"; };
  // clang-format off
  const std::vector<std::string> list = {
      "╔═════════════════════════════════════╗",
      "║          Send Reports List          ║",
      side,
      "║            Report Device            ║",
      "║     ▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄     ║",
      row("Printer        "),
      row("Screen         "),
      row("Disk File      "),
      row("Laser Printer  "),
      row("Plotter        "),
      side, side, side, side, side, side, side, side,
      "║           Use ↑ ↓ to Point          ║",
      "║    F1 Help ENTER to Select          ║",
      "╚═════════════════════════════════════╝",
  };
  // clang-format on
  for (int r = 1; r <= 21; ++r) EXPECT_EQ(listText(r, 1, 39), list[r - 1]) << "list row " << r;

  struct Colour {
    int row, col;
    Attr attr;
  };
  // clang-format off
  const Colour panelColours[] = {
      {1, 1, 0x1F},  {1, 20, 0x1F}, {2, 2, 0x1F},  {2, 10, 0x1F}, {3, 2, 0x1F}, {3, 3, 0x70},
      {3, 18, 0x70}, {3, 19, 0x1F}, {4, 4, 0x70},  {6, 4, 0x70},  {9, 18, 0x70}, {10, 5, 0x1F},
      {10, 19, 0x1F}, {11, 20, 0x1F},
  };
  // clang-format on
  for (const Colour& c : panelColours)
    EXPECT_EQ(panelAttr(c.row, c.col), c.attr) << "panel row " << c.row << " col " << c.col;
  // clang-format off
  const Colour listColours[] = {
      {1, 1, 0x47},  {2, 12, 0x47}, {3, 2, 0x47},  {4, 4, 0x47},  {4, 5, 0x70},  {4, 14, 0x70},
      {4, 35, 0x70}, {4, 36, 0x47}, {5, 5, 0x70},  {5, 7, 0x47},  {5, 33, 0x47}, {5, 35, 0x70},
      {6, 11, 0x70}, {6, 12, 0x1F}, {6, 28, 0x1F}, {6, 29, 0x70}, {7, 12, 0x70}, {7, 13, 0x70},
      {18, 35, 0x70}, {19, 5, 0x47}, {19, 13, 0x47}, {19, 16, 0x47}, {19, 17, 0x4F}, {19, 19, 0x4F},
      {19, 20, 0x47}, {20, 6, 0x47}, {20, 13, 0x47}, {20, 14, 0x4F}, {20, 18, 0x4F}, {20, 19, 0x47},
      {20, 20, 0x47}, {21, 39, 0x47},
  };
  // clang-format on
  for (const Colour& c : listColours)
    EXPECT_EQ(listAttr(c.row, c.col), c.attr) << "list row " << c.row << " col " << c.col;
  EXPECT_FALSE(seen().cursorVisible());
}

TEST_F(Destination, EnterPicksTheDeviceUnderTheBar) {
  makeDevices(kFive);
  press(kDown);
  press(kEnter);
  EXPECT_TRUE(run("DIRECT"));
  EXPECT_EQ(GLO.DEVICE.str(), "CON           ");
  EXPECT_EQ(GLO.ACTION, kActionNone);
  EXPECT_EQ(KXP.PORTDES.clip(), "Screen");  // the send-reports list shows it
  EXPECT_TRUE(console.exhausted());
}

TEST_F(Destination, TheChoiceIsKeptAndTheNextVisitOpensOnIt) {
  makeDevices(numbered(20));
  press(kPgDn);  // D08 to D20
  press(kDown);
  press(kEnter);
  ASSERT_TRUE(run("DIRECT"));
  ASSERT_EQ(GLO.DEVICE.clip(), "D09");

  EXPECT_FALSE(run("DIRECT"));
  EXPECT_EQ(panelText(6, 4, 14), "D09           ");
  // D09 is followed by 11 devices: the last page, with the bar on D09.
  EXPECT_EQ(rows().front(), "Device 08");
  EXPECT_EQ(barRow(), 2);
}

TEST_F(Destination, AVisitLeftWithoutAChoiceStillOpensTheNextOnTheChosenDevice) {
  makeDevices(numbered(20));
  press(kPgDn);
  press(kDown);
  press(kEnter);
  ASSERT_TRUE(run("DIRECT"));
  press(kDown);
  press(kEsc);
  ASSERT_TRUE(run("DIRECT"));
  EXPECT_EQ(GLO.DEVICE.clip(), "D09");

  EXPECT_FALSE(run("DIRECT"));
  EXPECT_EQ(rows().front(), "Device 08");
  EXPECT_EQ(barRow(), 2);
}

TEST_F(Destination, EscAndTheRejectKeyLeaveWithoutAChangeAndKeepTheirKeyCode) {
  for (int way : {kEsc, kReject}) {
    SCOPED_TRACE(way);
    if (!ROZODI.isOpen()) makeDevices(kFive);
    GLO.DEVICE = "CON";
    GLO.ACTION = kActionChange;  // whatever the caller had: it comes back
    press(kDown);
    press(way);
    EXPECT_TRUE(run("DIRECT"));
    EXPECT_EQ(GLO.DEVICE.clip(), "CON");
    EXPECT_EQ(GLO.ACTION, kActionChange);
    // The send-reports list reads this key next and leaves as well.
    EXPECT_EQ(keycode(), way);
    EXPECT_TRUE(console.exhausted());
  }
  EXPECT_EQ(deviceListVisits, 2);
}

TEST_F(Destination, InsDelCharactersAndTheAcceptKeyPickNothing) {
  makeDevices(kFive);
  press(kDown);
  for (int k : {kIns, kDel, int('a'), kAccept, kPgDn, kEsc}) press(k);
  EXPECT_TRUE(run("DIRECT"));
  EXPECT_EQ(GLO.DEVICE.clip(), "");
  // The last screen before Esc: the same rows, the bar where it was.
  EXPECT_EQ(rows(), (std::vector<std::string>{"Printer", "Screen", "Disk File", "Laser Printer", "Plotter"}));
  EXPECT_EQ(barRow(), 2);
  EXPECT_EQ(deviceListVisits, 1);
}

TEST_F(Destination, WithoutTheDeviceOnFileTheListOpensAtTheNearestOne) {
  makeDevices(numbered(20));
  // As after an earlier pick of a device that has since left the file.
  GLO.DEVICE = "D10X";
  KXP.PORTORD = 10;
  EXPECT_FALSE(run("DIRECT"));
  EXPECT_EQ(panelText(6, 4, 14), "D10X          ");
  // The first device at or after (10, "D10X") is D11, among the last 12: the last page.
  EXPECT_EQ(rows().front(), "Device 08");
  EXPECT_EQ(barRow(), 4);
}

// KXP.BY_PORT has two parts: devices that share a PORTORD follow in PORT order, and every move
// from the edge of the page finds its place again by both.
TEST_F(Destination, DevicesSharingAnOrderPageByTheirPortWithoutLossOrRepeat) {
  std::vector<Device> devices;
  for (int k = 0; k < 30; ++k) {
    int i = k * 7 % 30;  // added out of key order
    char port[8];
    std::snprintf(port, sizeof port, "P%02d", i);
    devices.push_back({port, std::string("Dev ") + port, static_cast<double>(i % 3 + 1)});
  }
  makeDevices(devices);
  std::vector<Device> byKey = devices;
  std::sort(byKey.begin(), byKey.end(),
            [](const Device& a, const Device& b) { return std::tie(a.order, a.port) < std::tie(b.order, b.port); });
  press(kDown, 29);
  press(kUp, 29);
  press(kPgDn, 2);
  press(kPgUp);
  press(kEnter);
  ASSERT_TRUE(run("DIRECT"));

  // The device under the bar at each key, from the first device to the last and back.
  std::vector<std::string> walk, want;
  for (const Screen& s : console.frames()) {
    if (s.at(kListTop, kListLeft).ch != 0xC9) continue;
    for (int r = 6; r <= 18; ++r)
      if (s.at(kListTop + r - 1, kListLeft + 11).attr == 0x1F) {
        std::string d = clip(s.row(kListTop + r - 1).substr(kListLeft + 11, 15));
        if (walk.empty() || walk.back() != d) walk.push_back(d);
      }
  }
  for (int i = 0; i < 30; ++i) want.push_back(byKey[i].description);
  for (int i = 28; i >= 0; --i) want.push_back(byKey[i].description);
  // PgDn twice reaches the last page (devices 17 to 29), PgUp goes back 13 (4 to 16), bar on row 1.
  want.push_back(byKey[13].description);
  want.push_back(byKey[17].description);
  want.push_back(byKey[4].description);
  EXPECT_EQ(walk, want);
  EXPECT_EQ(GLO.DEVICE.clip(), byKey[4].port);

  // The next visit opens on that device, found by both parts of the key.
  EXPECT_FALSE(run("DIRECT"));
  EXPECT_EQ(rows().front(), byKey[4].description);
  EXPECT_EQ(barRow(), 1);
}

TEST_F(Destination, AnEmptyDeviceFileShowsNoRowsAndOnlyEscOrRejectLeave) {
  makeDevices({});
  press(kEnter);  // the empty list closes and the panel opens it again
  press('x');     // and again
  press(kEsc);
  EXPECT_TRUE(run("DIRECT"));
  EXPECT_EQ(deviceListVisits, 3);
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(barRow(), 0);
  // Row 25 says why the box is blank and the way out while the list waits; it goes with the list.
  EXPECT_EQ(seen().rowUtf8(25),
            centre("No devices yet: the administrator adds them with kxdevices. Esc goes back.", 80));
  EXPECT_EQ(seen().at(25, 1).attr, 0x70);
  EXPECT_TRUE(seen().statusLine()) << "kept in view on a terminal of 24 rows";
  EXPECT_NE(screen().rowUtf8(25), seen().rowUtf8(25));
  EXPECT_FALSE(screen().statusLine());
  EXPECT_EQ(GLO.DEVICE.clip(), "");
  EXPECT_EQ(GLO.ACTION, kActionNone);

  press(kReject);
  EXPECT_TRUE(run("DIRECT"));
  EXPECT_EQ(deviceListVisits, 4);
}

}  // namespace
}  // namespace kx::testing
