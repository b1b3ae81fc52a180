// Start-up: both data files opened, created or repaired with their status lines, then the menu;
// a file that cannot be opened stops the program with its message.
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/files/data_file_testing.h"
#include "runtime/files/pg_store.h"
#include "runtime/terminal/text.h"
#include "runtime/ui/halt.h"
#include "runtime/ui/help.h"
#include "runtime/ui/procedures.h"
#include "tests/testing/pg_database.h"
#include "tests/testing/scenario.h"

namespace kx::testing {
namespace {

namespace fs = std::filesystem;

void sql(const std::string& file, const std::string& statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

std::string bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Startup : public Scenario {
 protected:
  Startup() {
    // The menu stand-in notes what the user would see as the menu opens.
    registerProcedure("RAZ_MENU", [this] {
      atMenu = kx::screen();
      overrideAtMenu = colourOverride().has_value();
      reachedMenu = true;
    });
  }
  // A first run, so that both files exist; then the program starts again.
  void firstRun() {
    ASSERT_TRUE(run("REZUZUR"));
    REPORTS.close();
    ROZODI.close();
    reachedMenu = false;
  }
  // A status line on row 25, marked as one so that a terminal of 24 rows keeps it in view.
  bool everShown(const std::string& row25, Attr attr, std::size_t fromFrame = 0) {
    const auto& frames = console.frames();
    for (std::size_t i = fromFrame; i < frames.size(); ++i) {
      const Screen& s = frames[i];
      if (s.rowUtf8(25) == row25 && s.at(25, 1).attr == attr && s.at(25, 80).attr == attr && s.statusLine())
        return true;
    }
    return false;
  }
  bool onScreen(const std::string& cp437) {
    for (int r = 1; r <= 25; ++r)
      if (screen().row(r).find(cp437) != std::string::npos) return true;
    return false;
  }

  Screen atMenu;
  bool overrideAtMenu = true;
  bool reachedMenu = false;
};

TEST_F(Startup, FirstRunCreatesBothFilesAndShowsTheMenuOnABlankScreen) {
  ASSERT_TRUE(run("REZUZUR"));
  EXPECT_TRUE(reachedMenu);
  EXPECT_TRUE(fs::exists("REPORTS.DAT"));
  EXPECT_TRUE(fs::exists("ROZODI.DAT"));
  EXPECT_TRUE(everShown(centre("OPENING FILE: REPORTS.DAT", 80), 0x07));
  EXPECT_TRUE(everShown(centre("OPENING FILE: ROZODI.DAT", 80), 0x07));
  // The status lines are gone before the menu, and the menu brings its own colours.
  Screen blankScreen;
  blankScreen.clear(0x07);
  EXPECT_EQ(atMenu, blankScreen);
  EXPECT_FALSE(overrideAtMenu);
  EXPECT_EQ(helpFile(), "RAZ.HLP");
}

TEST_F(Startup, DamagedKeysAreRebuiltOnAHighlightedStatusLine) {
  firstRun();
  sql("REPORTS.DAT", "DROP INDEX BY_DESCR;");
  ASSERT_TRUE(run("REZUZUR"));
  EXPECT_TRUE(reachedMenu);
  EXPECT_TRUE(everShown(centre("REBUILDING KEY FILES FOR REPORTS.DAT", 80), 0x70));
  // The rebuild puts light grey on black back: the next status line is in it again.
  EXPECT_EQ(console.frames().back().rowUtf8(25), centre("OPENING FILE: ROZODI.DAT", 80));
  EXPECT_EQ(console.frames().back().at(25, 1).attr, 0x07);
  REPORTS.close();
  // The key is there again: the next start has nothing to rebuild.
  std::size_t from = console.frames().size();
  ASSERT_TRUE(run("REZUZUR"));
  EXPECT_TRUE(everShown(centre("OPENING FILE: REPORTS.DAT", 80), 0x07, from));
  EXPECT_FALSE(everShown(centre("REBUILDING KEY FILES FOR REPORTS.DAT", 80), 0x70, from));
}

TEST_F(Startup, AKeyRebuildOnAReopenLeavesTheListsInTheirOwnColours) {
  // As after a report run: the program is past start-up, the files are open, the override off.
  firstRun();
  ASSERT_TRUE(run("G_OPENFILES"));
  for (auto [descr, number] : {std::pair{"Banking", 1}, {"Payroll", 2}}) {
    REPORTS.clear();
    REP.DESCR = descr;
    REP.RPTIN = number;
    REPORTS.add();
    ASSERT_EQ(errorCode(), kNoError) << errorText();
  }
  colourOff();
  sql("REPORTS.DAT", "DROP INDEX BY_DESCR;");
  std::size_t from = console.frames().size();
  ASSERT_TRUE(run("G_OPENFILES"));
  ASSERT_TRUE(everShown(centre("REBUILDING KEY FILES FOR REPORTS.DAT", 80), 0x70, from));
  // The rebuild leaves light grey on black behind it for the program's own status texts ...
  EXPECT_EQ(colourOverride(), Attr{0x07});
  // ... while the lists' rows, blank rows and locator keep the panel's and the window's colours.
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_EQ(text(9, 12, 7), "Payroll");
  for (auto [r, c, a] : {std::tuple{9, 12, 0x70}, {9, 64, 0x70}, {10, 12, 0x70}, {4, 20, 0x1F}})
    EXPECT_EQ(attr(r, c), a) << "screen row " << r << " col " << c;
}

TEST_F(Startup, AFileThatCannotBeOpenedStopsTheProgramWithItsMessage) {
  const std::string reports = padTo("REPORTS.DAT", 64), rozodi = padTo("ROZODI.DAT", 64);
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string prefix;
  };
  const Case cases[] = {
      {"not a database", [] { std::ofstream("REPORTS.DAT") << std::string(4096, 'x'); },
       "Cannot Open " + reports + " - Error: "},
      {"memo table missing", [] { sql("REPORTS.DAT", "DROP TABLE INSTRUCT;"); },
       "Cannot Open Memo File for " + reports},
      {"devices not a database", [] { std::ofstream("ROZODI.DAT") << std::string(4096, 'x'); },
       "Cannot Open " + rozodi + " - Error: "},
      {"keys refused by the data",
       [] {
         sql("REPORTS.DAT", "DROP INDEX RPTIN_KEY; INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('a', 7), ('b', 7);");
       },
       "Cannot Build " + reports + " - Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh;
    firstRun();
    c.damage();
    std::string before = bytes("REPORTS.DAT");
    std::string message = haltOf("REZUZUR");
    ASSERT_EQ(message.substr(0, c.prefix.size()), c.prefix);
    EXPECT_GT(message.size(), c.prefix.size()) << "the error text follows";
    EXPECT_FALSE(reachedMenu);
    // The message shows on the screen in single quotes.
    EXPECT_TRUE(onScreen("'" + message.substr(0, 60)));
    if (std::string(c.what) != "keys refused by the data") {
      EXPECT_EQ(bytes("REPORTS.DAT"), before);
    }
    REPORTS.close();
    ROZODI.close();
  }
}

// On the server: the same status lines, repairs and halts, with the files' names.
TEST_F(Startup, OnTheServerTheTablesAreMadeAndRepairedAsTheFilesAre) {
  FilesOnServer server;
  PgDatabase& db = server.database();
  firstRun();
  EXPECT_EQ(db.one("SELECT count(*) FROM pg_tables WHERE schemaname = 'kxshell'"), "3");
  EXPECT_TRUE(everShown(centre("OPENING FILE: ROZODI.DAT", 80), 0x07));

  db.exec("DROP INDEX kxshell.by_descr");
  std::size_t from = console.frames().size();
  ASSERT_TRUE(run("REZUZUR"));
  EXPECT_TRUE(everShown(centre("REBUILDING KEY FILES FOR REPORTS.DAT", 80), 0x70, from));
  EXPECT_EQ(db.one("SELECT count(*) FROM pg_indexes WHERE indexname = 'by_descr'"), "1");
  REPORTS.close();
  ROZODI.close();
  reachedMenu = false;

  // Each halt with the file's name, then where the server keeps it.
  const std::string reports = padTo("REPORTS.DAT", 64),
                    where = " (table kxshell.reports, " + describeConninfo(db.conninfo()) + ")";
  db.exec("ALTER TABLE kxshell.instruct RENAME TO notes");
  EXPECT_EQ(haltOf("REZUZUR"), "Cannot Open Memo File for " + reports + "Memo table missing" + where);
  db.exec("ALTER TABLE kxshell.notes RENAME TO instruct; COMMENT ON SCHEMA kxshell IS 'Our own'");
  REPORTS.close();
  EXPECT_EQ(haltOf("REZUZUR"), "Cannot Open " + reports + " - Error: Schema kxshell was not made by KX Shell" + where);
  EXPECT_FALSE(reachedMenu);
}

// Before the menu a start on the server waits for the connection and for one check of both files.
TEST_F(Startup, OnTheServerTheMenuWaitsForTwoRoundTrips) {
  FilesOnServer server;
  firstRun();
  auto trips = [] { return TEST_statementCount(REPORTS) + TEST_statementCount(ROZODI); };
  const long before = trips();
  ASSERT_TRUE(run("REZUZUR"));
  EXPECT_TRUE(reachedMenu);
  EXPECT_EQ(trips() - before, 2) << "connect, then the settings and the check of both files";

  // A damaged key of the devices is found by the same check, and rebuilt as on the files.
  REPORTS.close();
  ROZODI.close();
  server.database().exec("DROP INDEX kxshell.by_port");
  const std::size_t from = console.frames().size();
  ASSERT_TRUE(run("REZUZUR"));
  EXPECT_TRUE(everShown(centre("REBUILDING KEY FILES FOR ROZODI.DAT", 80), 0x70, from));
  EXPECT_EQ(server.database().one("SELECT count(*) FROM pg_indexes WHERE indexname = 'by_port'"), "1");
}

TEST_F(Startup, AFailureOnTheCatalogueStopsBeforeTheDevicesAreLookedAt) {
  std::ofstream("REPORTS.DAT") << std::string(100, 'x');
  haltOf("REZUZUR");
  EXPECT_FALSE(fs::exists("ROZODI.DAT"));
}

TEST_F(Startup, AFolderWhereNothingCanBeCreatedStopsWithCannotCreate) {
  // A folder that is gone under the program: even root cannot create a file there.
  fs::create_directory("gone");
  fs::current_path("gone");
  fs::remove(fs::current_path());
  std::string message = haltOf("REZUZUR");
  std::string prefix = "Cannot Create " + padTo("REPORTS.DAT", 64) + " - Error: ";
  EXPECT_EQ(message.substr(0, prefix.size()), prefix);
  fs::current_path(dir.path());
}

}  // namespace
}  // namespace kx::testing
