// kxdata: a catalogue copied from the files to the server and back, positions and memos kept; the
// copies it refuses and the one that fails, each leaving TO as it was; the faults check finds.
#include "tools/kxdata/kxdata.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/files/data_file.h"
#include "runtime/files/store_place.h"
#include "tests/testing/catalogue.h"
#include "tests/testing/pg_database.h"
#include "tests/testing/temp_dir.h"
#include "tools/common/commands.h"
#include "tools/kxdata/catalogue.h"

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
    return data_tool::run(args, environment, out, err);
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
  const char* environment = nullptr;  // KX_DATABASE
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

TEST_F(KxDataTest, CopiesTheSendLogWithEveryKeyOfItCompared) {
  ASSERT_EQ(run({"init", "."}), 0) << err.str();
  // Keys of two and three fields, each in an order of its own, none the positions'.
  sql("SENDLOG.DAT",
      "INSERT INTO SENDLOG (NEWEST, STARTED, WHO, VIA, DESCR, PORT) VALUES "
      "(-3, 946684800, 'eve', 'F4', 'b', 'LPT1'), (-1, 946684801, 'Adam', 'F4', 'A', 'LPT1'), "
      "(-2, 946684802, 'adam', 'F4', 'a', 'CON')");
  ASSERT_EQ(run({"copy", ".", db.conninfo()}), 0) << err.str();
  EXPECT_NE(out.str().find("and 3 log entries"), std::string::npos) << out.str();
  ASSERT_EQ(run({"copy", db.conninfo(), "back"}), 0) << err.str();
  EXPECT_NE(out.str().find("and 3 log entries"), std::string::npos) << out.str();
}

TEST_F(KxDataTest, RefusesAFullOrMissingPlaceAndAFailedCopyLeavesNothing) {
  ASSERT_EQ(run({"copy", ".", db.conninfo()}), 0) << err.str();
  EXPECT_EQ(run({"copy", ".", db.conninfo()}), 1);
  EXPECT_EQ(err.str(), "kxdata: REPORTS.DAT in " + shown(db) +
                           " already holds records: kxdata writes only into an empty catalogue\n");
  EXPECT_EQ(run({"copy", "back", db.conninfo()}), 1);
  EXPECT_EQ(err.str(), "kxdata: no catalogue in back\n");
  EXPECT_EQ(run({"copy", "nowhere", "back"}), 1);
  EXPECT_EQ(err.str(), "kxdata: cannot use the directory 'nowhere': No such file or directory\n");
  EXPECT_EQ(run({"copy", ".", "."}), 1);
  EXPECT_EQ(run({"copy", "."}), 2);

  // Records the server orders otherwise than the file: the keys disagree, and nothing is
  // committed. The first key's order is the copy's own walk, the others are walked after it.
  struct Case {
    const char* odd;
    const char* key;
  };
  const Case cases[] = {
      // An instruction number that is no number is 0 on the server and sorts first there, last in
      // the file.
      {"INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('Odd', 'abc')", "RPTIN_KEY"},
      // A description held as a blob sorts after every text in the file, as the text "A" first on
      // the server.
      {"INSERT INTO REPORTS (DESCR, RPTIN) VALUES (X'41', 90)", "BY_DESCR"},
  };
  const std::string kept = "kept.DAT";
  std::filesystem::copy_file("REPORTS.DAT", kept, std::filesystem::copy_options::overwrite_existing);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::filesystem::copy_file(kept, "REPORTS.DAT", std::filesystem::copy_options::overwrite_existing);
    sql("REPORTS.DAT", c.odd);
    testing::PgDatabase other;
    EXPECT_EQ(run({"copy", ".", other.conninfo()}), 1);
    EXPECT_NE(err.str().find(std::string("does not agree with it by the key ") + c.key), std::string::npos)
        << err.str();
    EXPECT_EQ(other.one("SELECT count(*) FROM kxshell.reports"), "0");
    EXPECT_EQ(other.one("SELECT count(*) FROM kxshell.rozodi"), "0");
  }
  std::filesystem::remove(kept);
}

TEST_F(KxDataTest, CopiesEveryTextAsTheServerStoresItAndStopsAtARowItRefuses) {
  // Texts the COPY's text form must escape or mend, and enough records, each with a memo, that
  // the load goes in many pieces, turns between the records and the memos and ends COPYs midway.
  sql("REPORTS.DAT",
      "UPDATE REPORTS SET RPT_PATH = 'a\\b' || char(9) || 'c' || char(13) || char(10) || 'd', "
      "DAT_PATH = CAST(X'41FF42E282AC43' AS TEXT), DATA_DEF = CAST(X'C0AF' AS TEXT) WHERE DESCR = 'stock';"
      "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 30099) "
      "INSERT INTO REPORTS (DESCR, RPT_PATH, RPTIN) SELECT printf('z%06d', i), printf('%0300d', i), i FROM n;"
      "INSERT INTO INSTRUCT SELECT POSITION, printf('%d:%0400d', POSITION, 0) || char(10) || '\\' FROM REPORTS "
      "WHERE RPTIN >= 100");
  ASSERT_EQ(run({"copy", ".", db.conninfo()}), 0) << err.str();
  EXPECT_EQ(out.str(), "copied 30003 reports (30001 with instructions) and 2 devices from . to " + shown(db) + "\n");
  EXPECT_EQ(db.one("SELECT rpt_path || '|' || dat_path || '|' || data_def FROM kxshell.reports WHERE descr = 'stock'"),
            "a\\b\tc\r\nd|A\xEF\xBF\xBD"
            "B\xE2\x82\xAC"
            "C|\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(db.one("SELECT count(*) || ' ' || sum(length(rpt_path)) FROM kxshell.reports WHERE rptin >= 100"),
            "30000 9000000");
  EXPECT_EQ(db.one("SELECT count(*) FROM kxshell.instruct WHERE memo = position || ':' || repeat('0', 400) || "
                   "E'\\n\\\\'"),
            "30000");

  // A number the server's column cannot hold, far into the load: the copy stops, nothing kept.
  sql("REPORTS.DAT", "UPDATE REPORTS SET RPTIN = 1099511627776 WHERE RPTIN = 25000");
  testing::PgDatabase other;
  EXPECT_EQ(run({"copy", ".", other.conninfo()}), 1);
  EXPECT_NE(err.str().find("out of range for type integer"), std::string::npos) << err.str();
  EXPECT_EQ(other.one("SELECT count(*) FROM kxshell.reports"), "0");
  EXPECT_EQ(other.one("SELECT count(*) FROM kxshell.instruct"), "0");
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
  db.exec("ALTER TABLE kxshell.reports DISABLE TRIGGER reports_changed");
  EXPECT_EQ(run({"check", db.conninfo()}), 1);
  EXPECT_NE(out.str().find("kxshell.reports tells no list of its changes (its trigger reports_changed is missing or "
                           "disabled): kxdata init makes it again"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(run({"check", "back"}), 1);
  EXPECT_NE(out.str().find("no catalogue in back"), std::string::npos) << out.str();
}

TEST_F(KxDataTest, AWalkReadAheadGivesEveryRowInOrderAndStopsAtAFailure) {
  // More batches than the reader may hold ahead, so that it waits for the walk and is stopped
  // while it waits; each after the last by description, which the find's order takes fast.
  sql("REPORTS.DAT",
      "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 40099) "
      "INSERT INTO REPORTS (DESCR, RPTIN) SELECT printf('z%06d', i), i FROM n");
  data_tool::Catalogue c(tools::placeNamed("."));
  c.openToRead();
  RecordStore& store = *c.stores[0];
  const FileDecl& decl = c.files[0];
  std::vector<std::int64_t> ahead, walked;
  data_tool::walkAhead(
      store, decl, 0, [&](Row& r) { ahead.push_back(r.position); }, "REPORTS.DAT");
  data_tool::walk(
      store, decl, 0, [&](Row& r) { walked.push_back(r.position); }, "REPORTS.DAT");
  EXPECT_EQ(ahead.size(), 40003U);
  EXPECT_EQ(ahead, walked);

  for (long failAt : {1L, 30000L}) {
    long seen = 0;
    try {
      data_tool::walkAhead(
          store, decl, 0,
          [&](Row&) {
            if (++seen == failAt) throw tools::Failure("stop here");
          },
          "REPORTS.DAT");
      ADD_FAILURE() << "no failure";
    } catch (const tools::Failure& f) {
      EXPECT_EQ(f.text(), "stop here");
    }
    EXPECT_EQ(seen, failAt);
  }
}

TEST_F(KxDataTest, CopyMakesADirectoryThatIsNotThere) {
  ASSERT_EQ(run({"copy", ".", "back/new/copy"}), 0) << err.str();
  EXPECT_TRUE(std::filesystem::exists("back/new/copy/REPORTS.DAT"));
  // The same places as kxshell: an option given wins over KX_DATABASE.
  environment = "host=/nowhere dbname=nothing";
  EXPECT_EQ(run({"check", "--directory", "back/new/copy"}), 0) << out.str() << err.str();
  EXPECT_EQ(run({"check", "--directory=gone"}), 1);
  EXPECT_EQ(err.str(), "kxdata: cannot use the directory 'gone': No such file or directory\n");
}

// The three roles of a team, named for the test's database: roles belong to the whole server.
struct TeamRoles {
  explicit TeamRoles(testing::PgDatabase& d)
      : db(d), owner(d.name() + "_own"), editor(d.name() + "_ed"), sender(d.name() + "_send"),
        person(d.name() + "_anna") {
    db.exec("CREATE ROLE " + owner + " LOGIN; CREATE ROLE " + editor + "; CREATE ROLE " + sender +
            " LOGIN; CREATE ROLE " + person + " LOGIN IN ROLE " + editor + "; ALTER DATABASE " + db.name() +
            " OWNER TO " + owner);
  }
  ~TeamRoles() {
    db.exec("ALTER DATABASE " + db.name() + " OWNER TO CURRENT_USER");
    for (const std::string& r : {person, sender, editor, owner}) db.exec("DROP OWNED BY " + r + "; DROP ROLE " + r);
  }
  std::vector<std::string> init() const {
    return {"init", db.conninfo(), "--owner", owner, "--editor", editor, "--sender=" + sender};
  }
  std::string as(const std::string& role) const { return db.conninfo() + " user=" + role; }
  testing::PgDatabase& db;
  std::string owner, editor, sender, person;
};

// A catalogue made by whoever connected first is given to the owner, with the grants the others
// need; check says what goes wrong later and how to mend it, and init mends it.
TEST_F(KxDataTest, InitGivesTheCatalogueToTheOwnerWithTheOthersGrants) {
  if (testing::throughPooler()) {
    // It acts as the owner for its whole session, which a pooler does not keep.
    EXPECT_EQ(run({"init", db.conninfo()}), 1);
    EXPECT_NE(err.str().find("needs a connection straight to the server, not a pooler"), std::string::npos)
        << err.str();
    GTEST_SKIP() << "init wants a connection straight to the server";
  }
  TeamRoles team(db);
  // A person of the editors connects first and makes the schema: it is theirs.
  db.exec("GRANT CREATE ON DATABASE " + db.name() + " TO " + team.person);
  ASSERT_EQ(run({"copy", ".", team.as(team.person)}), 0) << err.str();
  EXPECT_EQ(db.one("SELECT tableowner FROM pg_tables WHERE tablename = 'reports'"), team.person);

  ASSERT_EQ(run(team.init()), 0) << err.str();
  EXPECT_NE(out.str().find("the catalogue belongs to " + team.owner + "; " + team.editor + " may change it, " +
                           team.sender + " may read it and send\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(db.one("SELECT string_agg(DISTINCT tableowner, ',') FROM pg_tables WHERE schemaname = 'kxshell'"),
            team.owner);
  EXPECT_EQ(db.one("SELECT nspowner::regrole::text FROM pg_namespace WHERE nspname = 'kxshell'"), team.owner);
  ASSERT_EQ(run({"check", db.conninfo()}), 0) << out.str();
  // The lists' sign of change, behind a pooler, is read by all; the trigger's function moves it as
  // the owner, whoever writes.
  EXPECT_EQ(db.one("SELECT has_sequence_privilege('" + team.sender + "', 'kxshell.reports_changes', 'SELECT')"), "t");
  EXPECT_EQ(db.one("SELECT proowner::regrole::text FROM pg_proc WHERE proname = 'reports_changed'"), team.owner);

  // What each may do, as KX Shell finds it at open.
  auto mayChange = [&](const std::string& role) {
    auto stores = makeStores(StorePlace::given(team.as(role)), {REPORTS.decl()});
    EXPECT_TRUE(stores[0]->open().ok()) << role;
    return stores[0]->mayChange();
  };
  EXPECT_TRUE(mayChange(team.person));
  EXPECT_FALSE(mayChange(team.sender));
  // A table the owner makes later is granted as well.
  db.exec("SET ROLE " + team.owner + "; CREATE TABLE kxshell.later (id integer)");
  EXPECT_EQ(db.one("SELECT has_table_privilege('" + team.editor + "', 'kxshell.later', 'INSERT')::text"), "true");
  db.exec("DROP TABLE kxshell.later");

  // Broken by hand: each fault with its mending statement.
  db.exec("ALTER TABLE kxshell.rozodi OWNER TO " + team.person + "; REVOKE DELETE ON kxshell.instruct FROM " +
          team.editor + "; ALTER DEFAULT PRIVILEGES FOR ROLE " + team.owner +
          " IN SCHEMA kxshell REVOKE SELECT ON TABLES FROM " + team.sender + "; GRANT CREATE ON SCHEMA kxshell TO " +
          team.editor);
  EXPECT_EQ(run({"check", db.conninfo()}), 1);
  for (const std::string& line :
       {"access: kxshell.rozodi belongs to " + team.person + ", not to the schema's owner " + team.owner +
            ": ALTER TABLE kxshell.rozodi OWNER TO " + team.owner + "\n",
        "access: " + team.editor + " may not DELETE kxshell.instruct: GRANT DELETE ON kxshell.instruct TO " +
            team.editor + "\n",
        "access: the tables " + team.owner + " makes later are not granted to " + team.sender +
            ": ALTER DEFAULT PRIVILEGES FOR ROLE " + team.owner + " IN SCHEMA kxshell GRANT SELECT ON TABLES TO " +
            team.sender + "\n",
        "access: " + team.editor +
            " may make tables in the schema kxshell, which only its owner should: REVOKE "
            "CREATE ON SCHEMA kxshell FROM " +
            team.editor + "\n"})
    EXPECT_NE(out.str().find(line), std::string::npos) << line << out.str();
  EXPECT_NE(out.str().find("4 faults found"), std::string::npos) << out.str();
  db.exec("REVOKE CREATE ON SCHEMA kxshell FROM " + team.editor);
  ASSERT_EQ(run(team.init()), 0) << err.str();
  EXPECT_EQ(run({"check", db.conninfo()}), 0) << out.str();

  // Names that would be read as more than a name are refused before anything is done.
  EXPECT_EQ(run({"init", db.conninfo(), "--owner", "x\"; DROP TABLE kxshell.reports; --"}), 1);
  EXPECT_NE(err.str().find("is not a plain one"), std::string::npos) << err.str();
  EXPECT_EQ(run({"init", ".", "--owner", "x"}), 1);
}

// Out as text and back in, on either store: the same catalogue, to the byte of a second export.
TEST_F(KxDataTest, ExportThenImportGivesTheSameCatalogue) {
  sql("REPORTS.DAT", "UPDATE REPORTS SET RPT_PATH = ' /srv/a, \"b\"' WHERE POSITION = 1");
  for (const char* form : {"--csv", "--json"}) {
    SCOPED_TRACE(form);
    testing::PgDatabase server;
    ASSERT_EQ(run({"export", form}), 0) << err.str();
    const std::string first = out.str();
    std::ofstream(std::string("cat") + form) << first;
    ASSERT_EQ(run({"import", server.conninfo(), std::string("cat") + form}), 0) << err.str();
    EXPECT_EQ(out.str(), "imported 3 reports (1 with instructions) and 2 devices from cat" + std::string(form) +
                             " into " + shown(server) + "\n");
    ASSERT_EQ(run({"export", server.conninfo(), form}), 0) << err.str();
    EXPECT_EQ(out.str(), first);
    EXPECT_EQ(reports(server.conninfo()), kCatalogue);
    ASSERT_EQ(run({"check", server.conninfo()}), 0) << out.str();
    ASSERT_EQ(run({"import", std::string("in") + form, std::string("cat") + form}), 0) << err.str();
    ASSERT_EQ(run({"export", std::string("in") + form, form}), 0) << err.str();
    EXPECT_EQ(out.str(), first);
  }
  ASSERT_EQ(run({"export", "--csv"}), 0);
  EXPECT_EQ(out.str(),
            "FILE,POSITION,DESCR,RPT_PATH,RPT_DEF,DAT_PATH,DATA_DEF,RPTIN,INSTRUCT,PORT,PORTDES,PORTORD\n"
            "REPORTS,1,Sales,\" /srv/a, \"\"b\"\"\",,,,1,,,,\n"
            "REPORTS,4,sales,,,,,4,,,,\n"
            "REPORTS,2,stock,,,,,2,\"Print on\nthe blue paper\",,,\n"
            "ROZODI,2,,,,,,,,SCREEN,Screen,1\n"
            "ROZODI,1,,,,,,,,LPT1,Laser,2\n");
}

TEST_F(KxDataTest, AnImportWithABadLineTellsEachAndWritesNothing) {
  const std::string header = "FILE,POSITION,DESCR,RPTIN,INSTRUCT,PORT,PORTDES,PORTORD\n";
  std::ofstream("bad.csv") << header
                           << "REPORTS,1,Sales,1,,,,\n"
                              "REPORTS,x,Stock,2,,,,\n"
                              "REPORTS,3,Odd,abc,,,,\n"
                              "REPORTS,4,Again,1,,,,\n"
                              "DEVICES,1,,,,LPT1,Laser,1\n"
                              "ROZODI,1,,,,LPT1,Laser,first\n"
                              "ROZODI,2,Named,,,LPT2,Laser,1\n"
                              "REPORTS,1,Twice,5,,,,\n"
                              "REPORTS,6,Short\n";
  EXPECT_EQ(run({"import", "new", "bad.csv"}), 1);
  EXPECT_EQ(err.str(),
            "kxdata: bad.csv line 3: POSITION \"x\" is not a whole number from 1 to 2147483647\n"
            "kxdata: bad.csv line 4: RPTIN \"abc\" is not a whole number\n"
            "kxdata: bad.csv line 5: RPTIN_KEY of REPORTS repeats the one on line 2\n"
            "kxdata: bad.csv line 6: FILE \"DEVICES\" is neither of REPORTS and ROZODI\n"
            "kxdata: bad.csv line 7: PORTORD \"first\" is not a number\n"
            "kxdata: bad.csv line 8: DESCR is not a field of ROZODI\n"
            "kxdata: bad.csv line 9: REPORTS POSITION 1 is given on line 2 already\n"
            "kxdata: bad.csv line 10: 3 fields where the header has 8\n"
            "kxdata: nothing imported from bad.csv\n");
  EXPECT_FALSE(std::filesystem::exists("new/REPORTS.DAT"));

  std::ofstream("bad.json") << "{\"REPORTS\": [\n{\"POSITION\": 1, \"DESCR\": \"A\", \"RPTIN\": 1},\n"
                               "{\"POSITION\": 2, \"COLOUR\": \"red\"}\n]}\n";
  EXPECT_EQ(run({"import", "new", "bad.json"}), 1);
  EXPECT_EQ(err.str(),
            "kxdata: bad.json line 3: no field COLOUR in a catalogue\nkxdata: nothing imported from bad.json\n");
  EXPECT_EQ(run({"import", ".", "bad.json"}), 1);

  // Records without a position go past the highest; a full catalogue is refused.
  std::ofstream("new.csv") << header << "REPORTS,,Later,2,,,,\nREPORTS,7,First,1,,,,\n";
  ASSERT_EQ(run({"import", "new", "new.csv"}), 0) << err.str();
  ASSERT_EQ(run({"export", "new", "--csv"}), 0);
  EXPECT_NE(out.str().find("REPORTS,8,Later,"), std::string::npos) << out.str();
  EXPECT_EQ(run({"import", "new", "new.csv"}), 1);
  EXPECT_NE(err.str().find("already holds records"), std::string::npos) << err.str();
}

TEST(KxDataProgress, SaysHowFarHowFastAndHowLong) {
  std::ostringstream err;
  tools::Progress p(err, true, "copying REPORTS.DAT", 1000000);
  EXPECT_EQ(p.line(250000, 10), "copying REPORTS.DAT [#####...............] 250,000 of 1,000,000  25,000/s  30 s left");
  EXPECT_EQ(p.line(0, 0), "copying REPORTS.DAT [....................] 0 of 1,000,000");
  // Not a terminal: nothing at all.
  std::ostringstream log;
  {
    tools::Progress quiet(log, false, "copying", 10);
    for (long i = 0; i < 100000; ++i) quiet.done(i);
  }
  EXPECT_EQ(log.str(), "");
}

}  // namespace
}  // namespace kx
