// Data files as people find them on disk: damaged, cut short, read-only, locked, made by another
// program, or holding values KX Shell would never write. Each is recovered or refused with its
// message at start-up, and a file that is refused is left exactly as it was. (A file that is no
// database at all and a missing memo table are in startup_test.cpp.)
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <iostream>
#include <initializer_list>
#include <optional>
#include <thread>
#include <vector>

#include "data/globals.h"
#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/terminal/text.h"
#include "runtime/ui/halt.h"
#include "runtime/ui/procedures.h"
#include "tests/scenario/report_records.h"
#include "tests/testing/scenario.h"

namespace kx::testing {
namespace {

namespace fs = std::filesystem;

// A connection of another program to a data file.
class Sql {
 public:
  explicit Sql(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
  }
  ~Sql() { sqlite3_close(db_); }
  Sql(const Sql&) = delete;
  Sql& operator=(const Sql&) = delete;
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (err ? err : "?");
      sqlite3_free(err);
    }
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& file, const std::string& content) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// Another program writing to a data file: it holds its write lock until it is told to let go, or
// for a while on its own.
class OtherWriter {
 public:
  // `begin` is the transaction it holds: "BEGIN EXCLUSIVE" keeps readers out too.
  OtherWriter(const std::string& file, const std::string& begin, int releaseAfterMs) : sql_(file) {
    sql_.exec(begin + "; INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('Not yet written', 99)");
    if (releaseAfterMs >= 0)
      thread_ = std::thread([this, releaseAfterMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(releaseAfterMs));
        sql_.exec("ROLLBACK");
      });
  }
  ~OtherWriter() {
    if (thread_.joinable())
      thread_.join();
    else
      sql_.exec("ROLLBACK");
  }

 private:
  Sql sql_;
  std::thread thread_;
};

const std::string kReports = padTo("REPORTS.DAT", 64), kRozodi = padTo("ROZODI.DAT", 64);

// The user a test runs as cannot write where the permission bits say so. Root can: the guard then
// works as nobody for its life. False when that is not possible.
class WithoutRoot {
 public:
  WithoutRoot() {
    if (geteuid() != 0) return;
    if (setegid(65534) != 0) return;
    dropped_ = seteuid(65534) == 0;
    if (!dropped_ && setegid(0) != 0) std::abort();
  }
  ~WithoutRoot() {
    if (dropped_) {
      if (seteuid(0) != 0 || setegid(0) != 0) std::abort();
    }
  }
  bool possible() const { return geteuid() != 0; }

 private:
  bool dropped_ = false;
};

class BadFiles : public Scenario {
 public:
  // For the cases' checks.
  using Scenario::pause;
  using Scenario::press;
  using Scenario::run;
  using Scenario::shown;
  using Scenario::text;

  BadFiles() {
    registerProcedure("RAZ_MENU", [this] { reachedMenu = true; });
  }

  // A catalogue of two reports and a list of two devices, as KX Shell and kxdevices write them.
  void goodFiles() {
    openReports();
    addReport({"Sales by region", 1, "/srv/rpt/", "SALES.DEF", "/srv/db/", "SHOP.DEF", "Twice\nin colour"});
    addReport({"Stock", 2, "/srv/rpt/", "STOCK.DEF", "/srv/db/", "SHOP.DEF", ""});
    REPORTS.close();
    ROZODI.create();
    ASSERT_EQ(errorCode(), kNoError) << errorText();
    ROZODI.close();
    Sql("ROZODI.DAT").exec("INSERT INTO ROZODI (PORT, PORTDES, PORTORD) VALUES ('LPT1', 'Printer', 1), ('CON', 'Screen', 2)");
  }

  // Runs the program; the halt message, or "" when start-up reached the menu.
  std::string startUp() {
    reachedMenu = false;
    return haltOf("REZUZUR");
  }

  // Adds a report through the form, as the user would from a list. The halt message, or "".
  std::string addThroughTheForm() {
    REPORTS.clear();
    REP.RPTIN = 3;
    REPORTS.get(0);
    GLO.ACTION = kActionAdd;
    type("Added");
    press(kAccept);
    return haltOf("UPD_REPORTS");
  }

  // The device list as the destination choice opens it: the descriptions in its rows, up to the
  // last one filled.
  std::vector<std::string> deviceList() {
    EXPECT_FALSE(run("DIRECT"));
    std::vector<std::string> rows;
    for (int r = 8; r <= 20; ++r) rows.push_back(clip(text(r, 33, 15)));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }
  // Picks the device the keys lead to in the device list; GLO.DEVICE afterwards.
  std::string pickDevice(std::initializer_list<int> keys) {
    for (int k : keys) press(k);
    press(kEnter);
    EXPECT_TRUE(run("DIRECT"));
    return GLO.DEVICE.str();
  }

  bool reachedMenu = false;
};

// A device put into ROZODI.DAT by some other program than kxdevices.
std::function<void()> outsideDevice(const std::string& values) {
  return [values] { Sql("ROZODI.DAT").exec("INSERT INTO ROZODI (PORT, PORTDES, PORTORD) VALUES " + values); };
}

std::string indexSql(const std::string& file, const std::string& name) {
  sqlite3* db = nullptr;
  std::string out;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* s = nullptr;
  std::string q = "SELECT sql FROM sqlite_schema WHERE name = '" + name + "'";
  if (sqlite3_prepare_v2(db, q.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

void chmodOrFail(const char* path, mode_t mode) { ASSERT_EQ(::chmod(path, mode), 0) << path; }

struct Case {
  const char* what;
  std::function<void()> damage;  // done to the good files
  std::string halt;              // the halt at start-up; "" when the program goes on to the menu
  bool unchanged;                // both files byte for byte as they were before start-up
  std::function<void(BadFiles&)> then = nullptr;  // what the user finds afterwards
  bool withoutRoot = false;      // permission bits must hold for the user running the test
  // Another program holds a write lock on REPORTS.DAT while the program starts: this kind of
  // transaction, let go of after so many milliseconds (-1: once start-up is over).
  const char* lock = nullptr;
  int lockMs = -1;
};

TEST_F(BadFiles, EachIsRecoveredOrRefusedWithItsMessage) {
  const std::string malformed = "database disk image is malformed";
  const Case cases[] = {
      {"0 bytes: made again",
       [] {
         writeBytes("REPORTS.DAT", "");
         writeBytes("ROZODI.DAT", "");
       },
       "", false,
       [](BadFiles&) {
         EXPECT_TRUE(reportsInFile().empty());
         EXPECT_GT(fs::file_size("REPORTS.DAT"), 0u);
         EXPECT_GT(fs::file_size("ROZODI.DAT"), 0u);
       }},
      {"truncated", [] { fs::resize_file("REPORTS.DAT", fs::file_size("REPORTS.DAT") / 2); },
       "Cannot Open " + kReports + " - Error: " + malformed, true},
      {"devices truncated", [] { fs::resize_file("ROZODI.DAT", 3000); },
       "Cannot Open " + kRozodi + " - Error: " + malformed, true},
      {"read-only files: read, and a write halts",
       [] {
         chmodOrFail(".", 0777);
         chmodOrFail("REPORTS.DAT", 0444);
         chmodOrFail("ROZODI.DAT", 0444);
       },
       "", true,
       [](BadFiles& t) {
         EXPECT_EQ(reportsInFile().size(), 2u);
         EXPECT_EQ(t.addThroughTheForm(), "Error: attempt to write a readon");
       },
       true},
      {"read-only folder: read, and a write halts",
       [] {
         chmodOrFail("REPORTS.DAT", 0666);
         chmodOrFail("ROZODI.DAT", 0666);
         chmodOrFail(".", 0555);
       },
       "", true,
       [](BadFiles& t) {
         EXPECT_EQ(reportsInFile().size(), 2u);
         EXPECT_EQ(t.addThroughTheForm(), "Error: attempt to write a readon");
       },
       true},
      {"read-only folder without the devices",
       [] {
         fs::remove("ROZODI.DAT");
         chmodOrFail("REPORTS.DAT", 0666);
         chmodOrFail(".", 0555);
       },
       "Cannot Create " + kRozodi + " - Error: unable to open database file", true,
       [](BadFiles&) { EXPECT_FALSE(fs::exists("ROZODI.DAT")); }, true},
      {"key changed: rebuilt as declared",
       [] { Sql("REPORTS.DAT").exec("DROP INDEX RPTIN_KEY; CREATE INDEX RPTIN_KEY ON REPORTS (RPTIN, DESCR)"); },
       "", false,
       [](BadFiles&) {
         EXPECT_EQ(indexSql("REPORTS.DAT", "RPTIN_KEY"), "CREATE UNIQUE INDEX RPTIN_KEY ON REPORTS (RPTIN)");
         EXPECT_EQ(reportsInFile().size(), 2u);
       }},
      {"device key dropped: rebuilt",
       [] { Sql("ROZODI.DAT").exec("DROP INDEX BY_PORTU"); },
       "", false,
       [](BadFiles&) { EXPECT_EQ(indexSql("ROZODI.DAT", "BY_PORTU"), "CREATE INDEX BY_PORTU ON ROZODI (PORTORD)"); }},
      {"another program's SQLite file",
       [] {
         fs::remove("REPORTS.DAT");
         Sql("REPORTS.DAT").exec("CREATE TABLE invoices (id INTEGER PRIMARY KEY, total REAL); INSERT INTO invoices VALUES (1, 9.5)");
       },
       "Cannot Open " + kReports + " - Error: Not a KX Shell data file", true},
      // Devices from outside: shown as far as the screen and the buffer can hold them.
      {"a device without a description", outsideDevice("('NUL', NULL, 1.5)"), "", true,
       [](BadFiles& t) {
         EXPECT_EQ(t.deviceList(), (std::vector<std::string>{"Printer", "", "Screen"}));
         EXPECT_EQ(t.pickDevice({kDown}), "NUL           ");
       }},
      {"a device with over-long texts",
       outsideDevice("('PRINTER-ON-THE-SECOND-FLOOR', 'Laser printer on the second floor', 0)"), "", true,
       [](BadFiles& t) {
         EXPECT_EQ(t.deviceList(), (std::vector<std::string>{"Laser printer o", "Printer", "Screen"}));
         EXPECT_EQ(t.pickDevice({}), "PRINTER-ON-THE");
       }},
      {"a device whose order is not a number", outsideDevice("('FAX', 'Fax', 'last')"), "", true,
       [](BadFiles& t) {
         // Text sorts after every number. The buffer holds the order as 0, so the next visit
         // cannot find the device by its key and opens at the nearest place instead.
         EXPECT_EQ(t.deviceList(), (std::vector<std::string>{"Printer", "Screen", "Fax"}));
         EXPECT_EQ(t.pickDevice({kDown, kDown}), "FAX           ");
         EXPECT_EQ(t.deviceList(), (std::vector<std::string>{"Printer", "Screen", "Fax"}));
       }},
      {"a device with text outside the code page",
       outsideDevice("('PL\xC3\x93T', '\xC5\x81\xC3\xB3" "d\xC5\xBA plotter \xE2\x9C\x93', 3)"), "", true,
       [](BadFiles& t) {
         EXPECT_EQ(t.deviceList(), (std::vector<std::string>{"Printer", "Screen", "?\xC3\xB3" "d? plotter ?"}));
         EXPECT_EQ(t.pickDevice({kDown, kDown}), "PL?T          ");
       }},
      {"a report numbered above 99999",
       [] { Sql("REPORTS.DAT").exec("INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('Imported', 123456)"); }, "", true,
       [](BadFiles& t) {
         // Shown as a number too wide for its picture; no number is left for an add.
         t.press(kIns);
         t.pause(60);
         t.press(kEnter);
         EXPECT_FALSE(t.run("SHO_REPORTS2"));
         EXPECT_EQ(t.text(8, 12, 56), padTo("Imported", 51) + "*****");
         EXPECT_TRUE(t.shown(12, 18, "No instruction number is left for a new report:"));
         EXPECT_EQ(reportsInFile().size(), 3u);
       }},
      // The busy wait: a lock let go of within it is waited for, one held longer is an error.
      {"locked for a moment by another program", [] {}, "", true,
       [](BadFiles&) { EXPECT_EQ(reportsInFile().size(), 2u); }, false, "BEGIN EXCLUSIVE", 300},
      {"locked by another program", [] {}, "Cannot Open " + kReports + " - Error: database is locked", true,
       nullptr, false, "BEGIN EXCLUSIVE"},
      {"being written by another program: read, and a write halts", [] {}, "", true,
       [](BadFiles& t) {
         EXPECT_EQ(reportsInFile().size(), 2u);
         EXPECT_EQ(t.addThroughTheForm(), "Error: database is locked Adding");
       },
       false, "BEGIN IMMEDIATE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh;
    goodFiles();
    c.damage();
    const std::string reports = bytes("REPORTS.DAT"), rozodi = bytes("ROZODI.DAT");
    {
      std::optional<WithoutRoot> user;
      if (c.withoutRoot) {
        user.emplace();
        if (!user->possible()) {
          std::cout << "[  SKIPPED ] " << c.what << ": cannot run as a user that permission bits stop\n";
          continue;
        }
      }
      std::optional<OtherWriter> other;
      if (c.lock) other.emplace("REPORTS.DAT", c.lock, c.lockMs);
      std::string message = startUp();
      EXPECT_EQ(message, c.halt);
      EXPECT_EQ(reachedMenu, c.halt.empty());
      if (c.then) c.then(*this);
      REPORTS.close();
      ROZODI.close();
    }
    if (c.unchanged) {
      EXPECT_EQ(bytes("REPORTS.DAT"), reports) << "REPORTS.DAT was written";
      EXPECT_EQ(bytes("ROZODI.DAT"), rozodi) << "ROZODI.DAT was written";
    }
  }
}

}  // namespace
}  // namespace kx::testing
