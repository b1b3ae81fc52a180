// Data files as people find them on disk: damaged, cut short, read-only, locked, made by another
// program, or holding values KX Shell would never write. Each is recovered or refused with its
// message at start-up, and a file that is refused is left exactly as it was. (A file that is no
// database at all and a missing memo table are in startup_test.cpp.)
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <set>
#include <vector>

#include "data/globals.h"
#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/terminal/cp437.h"
#include "runtime/terminal/script_console.h"
#include "runtime/terminal/text.h"
#include "runtime/ui/halt.h"
#include "runtime/ui/procedures.h"
#include "runtime/ui/window.h"
#include "runtime/waits/file_notices.h"
#include "runtime/waits/file_waits.h"
#include "tests/scenario/report_records.h"
#include "tests/testing/catalogue.h"
#include "tests/testing/scenario.h"
#include "tests/testing/sql.h"

namespace kx::testing {
namespace {

namespace fs = std::filesystem;

std::string bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& file, const std::string& content) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// Another program writing to a data file: it holds its lock until it is told to let go, or to
// the end.
class OtherWriter {
 public:
  // `begin` is the transaction it holds: kKeepReadersOut keeps readers out too.
  OtherWriter(const std::string& file, const std::string& begin) : sql_(std::in_place, file) {
    sql_->exec(begin + "; INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('Not yet written', 99)");
  }
  ~OtherWriter() { release(); }
  // The write undone, and the file let go of: closed, which ends an exclusive locking mode too.
  void release() {
    if (!sql_) return;
    sql_->exec("ROLLBACK");
    sql_.reset();
  }

 private:
  std::optional<Sql> sql_;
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
  using Scenario::meanwhile;
  using Scenario::pause;
  using Scenario::press;
  using Scenario::run;
  using Scenario::shown;
  using Scenario::text;
  using Scenario::type;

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
    Sql("ROZODI.DAT")
        .exec("INSERT INTO ROZODI (PORT, PORTDES, PORTORD) VALUES ('LPT1', 'Printer', 1), ('CON', 'Screen', 2)");
  }

  // Runs the program; the halt message, or "" when start-up reached the menu.
  std::string startUp() {
    reachedMenu = false;
    return haltOf("REZUZUR");
  }

  // Adds a report through the form, as the user would from a list, and then `after` scripts what
  // comes next. The halt message, or "".
  std::string addThroughTheForm(const std::function<void()>& after = nullptr) {
    REPORTS.clear();
    REP.RPTIN = 3;
    REPORTS.get(0);
    GLO.ACTION = kActionAdd;
    type("Added");
    press(kAccept);
    if (after) after();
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

// `name` made a symbolic link to `target`, in a directory "elsewhere" beside it.
void linkInstead(const std::string& name, const std::string& target) {
  fs::remove(name);
  fs::create_symlink(target, name);
}

struct Case {
  const char* what;
  std::function<void()> damage;                   // done to the good files
  std::string halt;                               // the halt at start-up; "" when the program goes on to the menu
  bool unchanged;                                 // both files byte for byte as they were before start-up
  std::function<void(BadFiles&)> then = nullptr;  // what the user finds afterwards
  bool withoutRoot = false;                       // permission bits must hold for the user running the test
  // Another program holds a lock on REPORTS.DAT while the program starts: this kind of
  // transaction, let go of once start-up is over unless `keys` say otherwise.
  const char* lock = nullptr;
  // What the user does and the other program does meanwhile, from the start.
  std::function<void(BadFiles&, OtherWriter&)> keys = nullptr;
};

const std::string kWaiting = "REPORTS.DAT is in use by another program - waiting (Ctrl+C gives up)";

// A catalogue this account may only read: the list reads it, Ins and Del open no form and row 25
// says why, and a save (the form opened all the same) keeps what was typed and says so.
void cannotBeChanged(BadFiles& t) {
  // The folder is open to everyone here so that the user nobody may enter it: the notice that
  // says so is not this case's.
  dropNotices();
  EXPECT_EQ(reportsInFile().size(), 2u);
  for (int key : {kIns, kDel}) {
    t.press(key);
    EXPECT_FALSE(t.run("SHO_REPORTS2"));
    EXPECT_EQ(t.text(8, 12, 15), "Sales by region") << key;
    EXPECT_EQ(t.text(25, 1, 80), centre("This catalogue cannot be changed from this account", 80)) << key;
  }
  EXPECT_EQ(t.addThroughTheForm(), "");
  EXPECT_EQ(t.text(9, 26, 30), centre("Read-only for this account", 30));
  EXPECT_EQ(REP.DESCR.clip(), "Added");
  EXPECT_EQ(reportsInFile().size(), 2u);
}

TEST_F(BadFiles, EachIsRecoveredOrRefusedWithItsMessage) {
  const std::string malformed = "database disk image is malformed";
  // clang-format off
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
      {"read-only files: read, and Ins and a save say it cannot be changed",
       [] {
         chmodOrFail(".", 0777);
         chmodOrFail("REPORTS.DAT", 0444);
         chmodOrFail("ROZODI.DAT", 0444);
       },
       "", true, cannotBeChanged, true},
      {"read-only folder: read, and Ins and a save say it cannot be changed",
       [] {
         chmodOrFail("REPORTS.DAT", 0666);
         chmodOrFail("ROZODI.DAT", 0666);
         chmodOrFail(".", 0555);
       },
       "", true, cannotBeChanged, true},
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
      // Links and second names, which could have a data file made, or written, anywhere.
      {"a link that leads nowhere in place of the catalogue",
       [] { linkInstead("REPORTS.DAT", "elsewhere/REPORTS.DAT"); },
       "Cannot Create " + kReports + " - Error: A symbolic link: KX Shell makes no data file through one", true,
       [](BadFiles&) { EXPECT_FALSE(fs::exists("elsewhere/REPORTS.DAT")); }},
      {"a link to someone else's empty file",
       [] {
         writeBytes("elsewhere/theirs", "");
         linkInstead("REPORTS.DAT", "elsewhere/theirs");
       },
       "Cannot Create " + kReports + " - Error: A symbolic link: KX Shell makes no data file through one", true,
       [](BadFiles&) { EXPECT_EQ(fs::file_size("elsewhere/theirs"), 0u); }},
      {"a second name of someone else's empty file",
       [] {
         writeBytes("elsewhere/theirs", "");
         fs::remove("REPORTS.DAT");
         fs::create_hard_link("elsewhere/theirs", "REPORTS.DAT");
       },
       "Cannot Open " + kReports + " - Error: Not a KX Shell data file", true,
       [](BadFiles&) { EXPECT_EQ(fs::file_size("elsewhere/theirs"), 0u); }},
      {"a link where the journal goes",
       [] {
         writeBytes("elsewhere/theirs", "their text");
         fs::create_symlink("elsewhere/theirs", "REPORTS.DAT-journal");
       },
       "Cannot Open " + kReports + " - Error: REPORTS.DAT-journal is a symbolic link: KX Shell writes through none",
       true, [](BadFiles&) { EXPECT_EQ(bytes("elsewhere/theirs"), "their text"); }},
      {"the catalogue kept elsewhere, reached by a link",
       [] {
         fs::rename("REPORTS.DAT", "elsewhere/REPORTS.DAT");
         fs::create_symlink("elsewhere/REPORTS.DAT", "REPORTS.DAT");
       },
       "", true, [](BadFiles&) { EXPECT_EQ(reportsInFile().size(), 2u); }},
      {"made by a newer KX Shell", [] { Sql("REPORTS.DAT").exec("PRAGMA user_version = 2"); },
       "Cannot Open " + kReports + " - Error: Made by a newer KX Shell (format 2; this one reads format 1)", true},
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
      {"reports numbered above 99999 and not at all",
       [] {
         Sql("REPORTS.DAT").exec("INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('Imported', 123456), ('Odd', 'abc'),"
                                 " ('Huge', 2147483647), ('Larger still', 9999999999)");
       },
       "", false,
       [](BadFiles& t) {
         // Shown as a number too wide for its picture; none of them is the highest for an add.
         t.press(kIns);
         t.pause(60);
         t.type("Next");
         t.press(kAccept);
         EXPECT_FALSE(t.run("SHO_REPORTS2"));
         EXPECT_EQ(t.text(8, 12, 56), padTo("Huge", 51) + "*****");
         EXPECT_EQ(t.text(9, 12, 56), padTo("Imported", 51) + "*****");
         EXPECT_EQ(t.text(10, 12, 56), padTo("Larger still", 51) + "*****");
         EXPECT_EQ(t.text(11, 12, 56), padTo("Next", 51) + "    3");
         EXPECT_EQ(t.text(12, 12, 56), padTo("Odd", 51) + "    0");
         EXPECT_EQ(reportsInFile().size(), 7u);
       }},
      // A file locked by another program is waited for, with row 25 saying so, until it is let go
      // of or the user gives up.
      {"locked for a while by another program", [] {}, "", true,
       [](BadFiles& t) {
         EXPECT_TRUE(t.shown(25, 1, centre(kWaiting, 80)));
         EXPECT_EQ(reportsInFile().size(), 2u);
       },
       false, kKeepReadersOut,
       [](BadFiles& t, OtherWriter& other) {
         t.pause(1000);
         t.meanwhile([&other] { other.release(); });
       }},
      {"locked by another program until the user gives up", [] {}, "Cannot Open " + kReports + " - Error: database is locked",
       true, nullptr, false, kKeepReadersOut,
       [](BadFiles& t, OtherWriter&) {
         t.pause(1000);
         t.press(kReject);
       }},
      {"being written by another program: read, and a save waits", [] {}, "", true,
       [](BadFiles& t) {
         EXPECT_EQ(reportsInFile().size(), 2u);
         EXPECT_EQ(t.addThroughTheForm([&t] {
           t.pause(100);
           t.press(kReject);  // gives up the wait ...
           t.press(kReject);  // ... and leaves the form
         }),
                   "");
         EXPECT_TRUE(t.shown(9, 26, centre("Not saved: file in use", 30)));
         EXPECT_TRUE(t.shown(25, 1, centre("Gave up waiting for REPORTS.DAT - nothing was done", 80)));
         EXPECT_EQ(GLO.ACTION, kActionAdd);
       },
       false, "BEGIN IMMEDIATE"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case a program run of its own: what one of them had to tell is not told in the next.
    unwatchDataFiles();
    TempDir fresh;
    goodFiles();
    fs::create_directory("elsewhere");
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
      if (c.lock) other.emplace("REPORTS.DAT", c.lock);
      if (c.keys) c.keys(*this, *other);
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

// Anyone on the machine may write the data directory or a file in it: they could replace the
// catalogue or put a link in its place. The menu says so once a run, however often the files are
// opened again, and each warning in a notice of its own.
TEST_F(BadFiles, WhatAnyoneMayWriteIsToldOnceAtTheMenu) {
  goodFiles();
  registerProcedure("RAZ_MENU", [this] {
    reachedMenu = true;
    clearAlerts();
    Window w(WindowDesc{.rows = 3, .cols = 10, .colour = 0x1F, .help = "", .elements = {Pause{2, 2}}});
    w.accept();
  });
  chmodOrFail(".", 0777);
  chmodOrFail("ROZODI.DAT", 0666);
  struct Back {
    ~Back() { ::chmod(".", 0700); }
  } back;
  // A notice waits while keys are typed ahead: each key here comes after a moment.
  auto key = [this] {
    pause(1);
    press(' ');
  };
  key();  // answers the first notice ...
  key();  // ... and the second
  key();  // the menu left
  EXPECT_EQ(startUp(), "");
  // Opened afresh, as after a report run, in the same run of the program.
  REPORTS.close();
  ROZODI.close();
  key();  // the menu left again: nothing more to tell
  EXPECT_EQ(startUp(), "");
  EXPECT_TRUE(console.exhausted());
  std::vector<std::string> told;
  for (const Screen& f : console.frames())
    for (int r = 1; r <= kScreenRows; ++r)
      if (f.rowUtf8(r).find("can be written by everyone") != std::string::npos &&
          (told.empty() || told.back() != f.rowUtf8(r)))
        told.push_back(f.rowUtf8(r));
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[0].find("The data directory (.) can be written by everyone"), std::string::npos) << told[0];
  EXPECT_NE(told[1].find("ROZODI.DAT can be written by everyone"), std::string::npos) << told[1];
}

// A damaged page anywhere in the catalogue is told: at start-up, or at the first read that meets
// it, with the file's name. It is never taken for the end of the file, so no list shows fewer
// reports than there are and no add is offered on a number that is not the next one. Each 4 KiB
// page of a small catalogue is zeroed in turn, and every report is then read as the user reads
// it: its instructions opened from the list, one after the other, and an add begun.
TEST_F(BadFiles, EveryZeroedPageIsToldAndNeverShownAsFewerReports) {
  constexpr int kCount = 40;
  std::vector<std::string> descriptions;
  openReports();
  inOneTransaction(REPORTS, [&] {
    for (int i = 0; i < kCount; ++i) {
      // Memos from none to long ones, so that some records lie on pages of their own.
      std::string memo;
      for (int line = 0; line < (i * 7) % 53; ++line)
        memo += "Line " + std::to_string(line) + std::string(50, char('a' + i % 26)) + "\n";
      descriptions.push_back("Report " + std::string(i < 10 ? "0" : "") + std::to_string(i));
      addReport({descriptions.back(), i + 1, "/r/", "R.DEF", "/d/", "D.DEF", memo});
    }
  });
  REPORTS.close();
  const std::string good = bytes("REPORTS.DAT");
  ASSERT_EQ(good.size() % 4096, 0u);
  const std::size_t pages = good.size() / 4096;
  ASSERT_GT(pages, 10u);
  // The find index's pages are read by a find alone, which this walk never makes.
  const int findPages =
      std::stoi(Sql("REPORTS.DAT").one("SELECT count(*) FROM dbstat WHERE name LIKE 'REPORTS_FIND%'"));

  registerProcedure("RAZ_MENU", [] { call("SHO_INSTRUCT"); });
  int told = 0;
  for (std::size_t page = 0; page < pages; ++page) {
    SCOPED_TRACE("page " + std::to_string(page + 1) + " of " + std::to_string(pages));
    std::string damaged = good;
    std::fill(damaged.begin() + page * 4096, damaged.begin() + (page + 1) * 4096, '\0');
    writeBytes("REPORTS.DAT", damaged);
    REPORTS.close();
    ROZODI.close();
    resetGlobals();
    FakeClock time;
    ScriptConsole keys(time);
    installConsole(keys, time);
    for (int i = 0; i < kCount; ++i) {
      keys.press(kEnter);  // the instructions of the highlighted report ...
      keys.press(kEsc);    // ... and back
      keys.press(kDown);
    }
    keys.press(kIns);  // an add begins ...
    keys.press(kEsc);  // ... and is left
    keys.press(kEsc);
    std::string halt;
    try {
      call("REZUZUR");
    } catch (const Halted& h) {
      halt = h.message;
    } catch (const ScriptExhausted&) {
      halt = "(still waiting for a key)";
    }
    // What the user saw: every report in a form of its own, and the add on the next number.
    std::set<std::string> opened;
    bool wrongAdd = false, emptyList = false;
    for (const Screen& f : keys.frames()) {
      // The halt's message stands over the screen the program stops on.
      bool halting = false;
      for (int r = 1; r <= kScreenRows; ++r) halting = halting || f.row(r).find("Press any key") != std::string::npos;
      if (f.row(2).substr(31, 19) == "Update Instructions") {
        if (clip(f.row(3).substr(25, 30)) == "Record will be Added")
          wrongAdd = wrongAdd || f.row(3).substr(8, 5) != "   41";
        else if (!clip(f.row(5).substr(8, 50)).empty())
          opened.insert(clip(f.row(5).substr(8, 50)));
      }
      if (!halting && f.row(2).substr(28, 24) == "Report Instructions List" && clip(f.row(8).substr(11, 50)).empty())
        emptyList = true;
    }
    EXPECT_FALSE(wrongAdd);
    EXPECT_FALSE(emptyList);
    if (halt.empty()) {
      EXPECT_EQ(opened.size(), descriptions.size());
    } else {
      ++told;
      const bool atOpen = halt.rfind("Cannot Open " + kReports + " - Error: ", 0) == 0;
      const bool atRead = halt.rfind("Cannot Read " + kReports + " - Error: ", 0) == 0;
      EXPECT_TRUE(atOpen || atRead) << halt;
    }
  }
  // Most pages hold something that the walk reads.
  EXPECT_GT(told, (int(pages) - findPages) / 2);
}

}  // namespace
}  // namespace kx::testing
