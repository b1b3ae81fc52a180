// The whole program under a seeded stream of random keys: every key it knows, characters, codes
// it does not know and mouse events anywhere, with pauses of every length between them, across
// all its screens. It
// must never crash or halt, and after every key its state must be sound.
//
// Every run is the same one unless told otherwise: KX_RANDOM_KEYS_SEED sets the seed (or "random"
// for one drawn afresh, printed with the run), KX_RANDOM_KEYS_COUNT the number of keys. The long
// run with a new seed each time is the soak (ctest -L soak).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/globals.h"
#include "data/reports.h"
#include "data/rozodi.h"
#include "forms/instructions_form.h"
#include "forms/report_form.h"
#include "lists/instructions_list.h"
#include "lists/list_engine.h"
#include "lists/report_definitions_list.h"
#include "runtime/terminal/console.h"
#include "runtime/terminal/keys.h"
#include "runtime/ui/halt.h"
#include "runtime/ui/procedures.h"
#include "runtime/ui/runtime.h"
#include "send/destination.h"
#include "send/device_list.h"
#include "send/print_report.h"
#include "send/send_reports_list.h"
#include "shell/main_menu.h"
#include "shell/registry.h"
#include "shell/startup.h"
#include "tests/testing/catalogue.h"
#include "tests/testing/run_settings.h"
#include "tests/testing/temp_dir.h"

namespace kx::testing {
namespace {

namespace fs = std::filesystem;

// The run of make test: a few seconds, and long enough that it reaches every screen many times.
constexpr std::uint32_t kSeed = 1;
constexpr long kCount = 10000;

// The stream is over: unwinds the program from wherever it waits.
struct StreamEnded {};
// A key left the program in a state it must never be in.
struct Broken {
  std::string what;
};

// Keys the program knows by name, and some codes no terminal key gives it.
const std::vector<int> kNamedKeys = {kEsc,  kEnter,  kBackspace, kUp,        kPgUp,     kDown, kPgDn, kIns,
                                     kDel,  kReject, kAccept,    kFirstPage, kLastPage, kF4,   kTab,  kShiftTab,
                                     kHome, kEnd,    kLeft,      kRight,     kF1,       kCtrlF};
const std::vector<int> kUnknownKeys = {1,   8,   9,   13,  27,  31,   255,  261,  268,  273,
                                       278, 281, 285, 289, 300, 2048, 2050, 2053, 4096, 65535};

// A console whose keys come from a seeded random stream, with a fake clock. Before it hands out
// each key, the program is waiting, settled after the key before: that is when the check runs.
class RandomKeys : public Console {
 public:
  RandomKeys(FakeClock& clock, std::uint32_t seed, long count, std::function<void()> check)
      : clock_(clock), rng_(seed), count_(count), check_(std::move(check)) {}

  void present(const Screen&) override {}
  int readKey() override {
    check_();
    if (sent_ == count_) throw StreamEnded{};
    Pending& p = pending();
    clock_.advance(p.delay);
    int key = p.key;
    mouse_ = p.mouse;
    next_.reset();
    ++sent_;
    recent_.push_back(key);
    if (recent_.size() > 40) recent_.pop_front();
    return key;
  }
  int peekKey() override {
    if (sent_ == count_) return 0;
    return pending().delay == 0 ? pending().key : 0;
  }
  void waitForKey(long hundredths) override {
    // Nothing more comes: a wait that would wait on for ever ends the stream.
    if (sent_ == count_) throw StreamEnded{};
    Pending& p = pending();
    long step = std::min(hundredths, p.delay);
    clock_.advance(step);
    p.delay -= step;
  }
  // Only this program has the files: no wait for one of them looks for a key here.
  bool awaitKey(int, long hundredths) override {
    clock_.advance(hundredths);
    return false;
  }
  MouseEvent mouse() const override { return mouse_; }
  void bell() override {}
  void handOver() override {}
  int askOverChild(std::string_view, Attr) override { return readKey(); }
  void takeBack(const Screen&) override {}

  long sent() const { return sent_; }
  // The last keys handed out, oldest first, for a failure's message.
  std::string recent() const {
    std::ostringstream out;
    for (int k : recent_) out << k << ' ';
    return out.str();
  }

 private:
  struct Pending {
    int key;
    long delay;  // hundredths of a second before it arrives
    MouseEvent mouse;
  };
  Pending& pending() {
    if (!next_) {
      int key = randomKey();
      next_ = Pending{key, randomDelay(), key == kMouse ? randomMouse() : MouseEvent{}};
    }
    return *next_;
  }
  MouseEvent randomMouse() {
    return MouseEvent{static_cast<MouseEvent::Kind>(rng_() % 4), 1 + int(rng_() % kScreenRows),
                      1 + int(rng_() % kScreenCols)};
  }
  // Weighted so that the stream goes deep into lists and forms, types into them, and comes out.
  int randomKey() {
    unsigned roll = rng_() % 100;
    auto pick = [&](const std::vector<int>& keys) { return keys[rng_() % keys.size()]; };
    if (roll < 30) return 32 + int(rng_() % (254 - 32 + 1));  // characters
    if (roll < 45) return rng_() % 2 ? kUp : kDown;
    if (roll < 55) return kEnter;
    if (roll < 60) return std::array{kPgUp, kPgDn, kFirstPage, kLastPage}[rng_() % 4];
    if (roll < 64) return kIns;
    if (roll < 68) return kDel;
    if (roll < 72) return kAccept;
    // Seldom: each F4 in the send-reports list starts a runner, a child process.
    if (roll < 73) return kF4;
    if (roll < 77) return kEsc;
    if (roll < 79) return kReject;
    if (roll < 90) return pick(kNamedKeys);
    if (roll < 95) return kMouse;
    return pick(kUnknownKeys);
  }
  // Mostly typed in a burst, sometimes around the locator's typing pause, now and then a long wait.
  long randomDelay() {
    unsigned roll = rng_() % 100;
    if (roll < 60) return 0;
    if (roll < 90) return long(rng_() % 80);
    return long(rng_() % 1000);
  }

  FakeClock& clock_;
  std::mt19937 rng_;
  long count_;
  long sent_ = 0;
  std::optional<Pending> next_;
  std::function<void()> check_;
  std::deque<int> recent_;
  MouseEvent mouse_;
};

// What must hold whenever the program waits for a key.
void checkState() {
  if (GLO.ACTION < kActionNone || GLO.ACTION > kActionLookup)
    throw Broken{"GLO.ACTION is " + std::to_string(GLO.ACTION)};
  if (windowsClosedOutOfOrder() != 0) throw Broken{"a window was closed before a newer one"};
  if (keycode() == kMouse) throw Broken{"a mouse event is the key code"};
  for (const ListEngine* list : ListEngine::running()) {
    if (list->pageCount() > list->pageRows())
      throw Broken{"a page holds " + std::to_string(list->pageCount()) + " entries"};
    // The bar stands on an entry; on an empty page, on the first row.
    int top = std::max(1, list->pageCount());
    if (list->highlightRow() < 1 || list->highlightRow() > top)
      throw Broken{"the highlight is on row " + std::to_string(list->highlightRow()) + " of a page of " +
                   std::to_string(list->pageCount())};
  }
}

class RandomKeysTest : public ::testing::Test {
 protected:
  RandomKeysTest() : bin(dir.path() / ".bin") {
    fs::create_directory(bin);
    fs::create_symlink(KX_FIXTURES_DIR "/vopl-recorder", bin / "vopl");
    fs::copy_file(KX_FIXTURES_DIR "/../../help/RAZ.HLP", "RAZ.HLP");
    if (const char* p = getenv("PATH")) oldPath = p;
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    setenv("KX_VOPL_LOG", (bin / "vopl.log").c_str(), 1);
  }
  ~RandomKeysTest() override {
    REPORTS.close();
    ROZODI.close();
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("KX_VOPL_LOG");
  }

  // Every procedure counts its visits, so the run can show it went everywhere.
  void countVisits() {
    const std::map<std::string, void (*)()> procedures = {
        {"RAZ_MENU", RAZ_MENU},         {"DIRECT", DIRECT},
        {"SHO_PORT", SHO_PORT},         {"SHO_REPORTS2", SHO_REPORTS2},
        {"SHO_INSTRUCT", SHO_INSTRUCT}, {"UPD_REPORTS", UPD_REPORTS},
        {"UPD_INSTRUCT", UPD_INSTRUCT}, {"SHO_REPORTS", SHO_REPORTS},
        {"PRINT_RPT", PRINT_RPT},
    };
    for (const auto& [name, procedure] : procedures)
      registerProcedure(name, [this, name = name, procedure = procedure] {
        ++visits[name];
        procedure();
      });
  }

  TempDir dir;
  fs::path bin;
  std::string oldPath;
  FakeClock clock;
  std::map<std::string, long> visits;
};

TEST_F(RandomKeysTest, NoKeyStreamBreaksTheProgram) {
  const long count = envNumber("KX_RANDOM_KEYS_COUNT", kCount);
  const std::uint32_t seed = envSeed("KX_RANDOM_KEYS_SEED", kSeed);
  // Printed before the run, so that a crash, too, leaves the seed to repeat it with.
  std::cout << "random keys: KX_RANDOM_KEYS_SEED=" << seed << " KX_RANDOM_KEYS_COUNT=" << count << std::endl;
  SCOPED_TRACE("KX_RANDOM_KEYS_SEED=" + std::to_string(seed));

  // More devices and reports than a page holds, with descriptions that repeat.
  std::vector<Device> devices;
  for (int i = 1; i <= 20; ++i)
    devices.push_back({"DEV" + std::to_string(i), "Device " + std::to_string(i % 15), double(i % 7)});
  makeDevices(devices);
  makeReports(sampleReports(40));
  REPORTS.close();
  ROZODI.close();

  RandomKeys keys(clock, seed, count, checkState);
  installConsole(keys, clock);
  prepareKxShell();
  countVisits();
  long starts = 0;
  try {
    // The program is started again each time it ends, as a new run would find its files.
    for (;;) {
      resetGlobals();
      REP = ReportsRecord{};
      KXP = RozodiRecord{};
      REPORTS.close();
      ROZODI.close();
      ++starts;
      call("REZUZUR");
      if (openWindowCount() != 0) throw Broken{"windows left open after the program ended"};
    }
  } catch (const StreamEnded&) {
  } catch (const Broken& b) {
    FAIL() << b.what << " after key " << keys.sent() << "; the last keys: " << keys.recent();
  } catch (const Halted& h) {
    FAIL() << "halted: " << h.message << " after key " << keys.sent() << "; the last keys: " << keys.recent();
  }
  EXPECT_EQ(keys.sent(), count);
  // Every screen was reached, and the program was left and started again many times. A run of
  // kCount keys reached the seldom one (PRINT_RPT) 13 times or more in each of 24 seeds tried.
  for (const char* name : {"RAZ_MENU", "DIRECT", "SHO_PORT", "SHO_REPORTS2", "SHO_INSTRUCT", "UPD_REPORTS",
                           "UPD_INSTRUCT", "SHO_REPORTS", "PRINT_RPT"})
    if (count >= kCount) {
      EXPECT_GT(visits[name], 0) << name << " was never reached";
    }
  std::cout << "random keys: " << starts << " starts;";
  for (const auto& [name, n] : visits) std::cout << ' ' << name << ' ' << n;
  std::cout << std::endl;
}

}  // namespace
}  // namespace kx::testing
