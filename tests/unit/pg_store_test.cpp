// What only the server store has: its schema and marker, the round trips, another client's locks
// and snapshots, a lost connection, the server's limits and rights, and connection strings.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/files/busy_wait.h"
#include "runtime/files/pg_store.h"
#include "runtime/files/store_place.h"
#include "tests/testing/pg_database.h"

namespace kx {
namespace {

// An add, with the position it gave.
FileStatus addAt(RecordStore& store, const RecordWrite& record, std::int64_t& position) {
  Row added;
  FileStatus s = store.add(record, added);
  position = added.position;
  return s;
}

class PgStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<RecordStore> make(const FileDecl& decl, const std::string& conninfo = "") {
    return std::move(
        makeStores(chooseStorePlace({.database = conninfo.empty() ? db.conninfo() : conninfo}), {decl}).front());
  }
  static RecordWrite report(const std::string& descr, int rptin) {
    return {{Value::ofText(descr), Value::ofText("p/"), Value::ofText("R.DEF"), Value::ofText("d/"),
             Value::ofText("D.DBD"), Value::ofInteger(rptin)},
            ""};
  }
  std::vector<std::int64_t> positions(RecordStore& s) {
    std::vector<Row> rows;
    FileStatus status = s.scan(ReportsRecord::BY_DESCR.index, Direction::Forward, KeyBound::start(), 100, rows);
    EXPECT_TRUE(status.ok()) << status.text;
    std::vector<std::int64_t> out;
    for (const Row& r : rows) out.push_back(r.position);
    return out;
  }

  testing::PgDatabase db;
};

TEST_F(PgStoreTest, OpenGivesTheFilesCodesAndRebuildsKeys) {
  auto reports = make(REPORTS.decl());
  EXPECT_EQ(reports->open().code, kFileNotFound);
  ASSERT_TRUE(reports->create().ok());
  reports->close();
  auto devices = make(ROZODI.decl());
  EXPECT_EQ(devices->open().code, kFileNotFound);  // the schema is there, its table is not
  ASSERT_TRUE(devices->create().ok());
  EXPECT_TRUE(devices->open().ok());

  struct Case {
    const char* name;
    const char* damage;
    const char* mend;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"a key dropped", "DROP INDEX kxshell.by_descr", nullptr, kKeysDamaged, "Keys must be rebuilt"},
      {"a key of another definition",
       "DROP INDEX kxshell.rptin_key; CREATE INDEX rptin_key ON kxshell.reports (rpt_def)", nullptr, kKeysDamaged,
       "Keys must be rebuilt"},
      {"the memo table gone", "ALTER TABLE kxshell.instruct RENAME TO old_instruct",
       "ALTER TABLE kxshell.old_instruct RENAME TO instruct", kMemoMissing, "Memo table missing"},
      {"a column gone", "ALTER TABLE kxshell.reports RENAME COLUMN rpt_def TO other",
       "ALTER TABLE kxshell.reports RENAME COLUMN other TO rpt_def", kFileError,
       "column rpt_def of kxshell.reports does not exist"},
      {"the marker gone", "COMMENT ON SCHEMA kxshell IS 'Somebody else'",
       "COMMENT ON SCHEMA kxshell IS 'KX Shell catalogue, format 1'", kFileError,
       "Schema kxshell was not made by KX Shell"},
      {"a later format", "COMMENT ON SCHEMA kxshell IS 'KX Shell catalogue, format 2'",
       "COMMENT ON SCHEMA kxshell IS 'KX Shell catalogue, format 1'", kFileError,
       "Made by a newer KX Shell (format 2; this one reads format 1)"},
      {"a number column made text", "ALTER TABLE kxshell.reports ALTER COLUMN rptin TYPE text",
       "ALTER TABLE kxshell.reports ALTER COLUMN rptin TYPE integer USING rptin::integer", kFileError,
       "column rptin of kxshell.reports is of type text, not integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.exec(c.damage);
    FileStatus s = reports->open();
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(s.text, c.text);
    if (c.code == kKeysDamaged) {
      ASSERT_TRUE(reports->isOpen());
      FileStatus built = reports->buildKeys();
      EXPECT_TRUE(built.ok()) << built.text;
    } else {
      EXPECT_FALSE(reports->isOpen());
      db.exec(c.mend);
    }
    s = reports->open();
    EXPECT_TRUE(s.ok()) << s.text;
  }
}

TEST_F(PgStoreTest, ASchemaOfAnotherProgramIsRefusedUntouched) {
  db.exec("CREATE SCHEMA kxshell; CREATE TABLE kxshell.reports (x integer); INSERT INTO kxshell.reports VALUES (7)");
  auto reports = make(REPORTS.decl());
  EXPECT_EQ(reports->open().text, "Schema kxshell was not made by KX Shell");
  FileStatus s = reports->create();
  EXPECT_EQ(s.code, kFileError);
  EXPECT_EQ(s.text, "Schema kxshell was not made by KX Shell");
  EXPECT_EQ(db.one("SELECT string_agg(relname, ',') FROM pg_class WHERE relnamespace = 'kxshell'::regnamespace"),
            "reports");
  EXPECT_EQ(db.one("SELECT x FROM kxshell.reports"), "7");
}

TEST_F(PgStoreTest, MemosWithoutTheirTableOfRecordsAreNeverMadeOver) {
  auto reports = make(REPORTS.decl());
  ASSERT_TRUE(reports->create().ok());
  reports->close();
  db.exec("DROP TABLE kxshell.reports");
  EXPECT_EQ(reports->open().text, "relation kxshell.reports does not exist");
  EXPECT_EQ(reports->create().code, kFileError);
  EXPECT_EQ(db.one("SELECT to_regclass('kxshell.reports') IS NULL"), "t");
}

TEST_F(PgStoreTest, TwoThatCreateAtOnceBothOpenOneCatalogue) {
  auto a = make(REPORTS.decl()), b = make(REPORTS.decl());
  FileStatus sa, sb;
  std::thread other([&] { sb = b->create(); });
  sa = a->create();
  other.join();
  EXPECT_TRUE(sa.ok()) << sa.text;
  EXPECT_TRUE(sb.ok()) << sb.text;
  std::int64_t pos = 0;
  ASSERT_TRUE(addAt(*a, report("Sales", 1), pos).ok());
  EXPECT_EQ(positions(*b), (std::vector<std::int64_t>{pos}));
}

TEST_F(PgStoreTest, EveryStepIsOneRoundTripAndTheSnapshotCostsNone) {
  auto reports = make(REPORTS.decl());
  ASSERT_TRUE(reports->create().ok());
  reports->close();
  long before = reports->statements();
  ASSERT_TRUE(reports->open().ok());
  EXPECT_EQ(reports->statements() - before, 2) << "connect, then settings and the schema check";
  before = reports->statements();
  ASSERT_TRUE(reports->open().ok());
  EXPECT_EQ(reports->statements() - before, 1) << "open again: the schema check";

  std::int64_t pos = 0;
  before = reports->statements();
  ASSERT_TRUE(addAt(*reports, report("Sales", 1), pos).ok());
  EXPECT_EQ(reports->statements() - before, 1) << "an add with its memo, one transaction";
  std::optional<Row> read;
  ASSERT_TRUE(reports->get(pos, true, read).ok());
  before = reports->statements();
  ASSERT_TRUE(reports->change(pos, {read->fields, "New"}, &*read).ok());
  EXPECT_EQ(reports->statements() - before, 1)
      << "a change given the record as read: its row locked, compared, written";
  ASSERT_TRUE(reports->get(pos, true, read).ok());
  before = reports->statements();
  ASSERT_TRUE(reports->remove(pos, &*read).ok());
  EXPECT_EQ(reports->statements() - before, 1) << "a delete given the record as read";
  ASSERT_TRUE(addAt(*reports, report("Sales", 1), pos).ok());
  for (int round = 0; round < 2; ++round) {
    before = reports->statements();
    ASSERT_TRUE(reports->beginSnapshot().ok());
    EXPECT_EQ(positions(*reports).size(), 1u);
    std::optional<Row> row;
    ASSERT_TRUE(reports->get(pos, true, row).ok());
    reports->endSnapshot();
    EXPECT_EQ(reports->statements() - before, 2) << "a scan and a read, the snapshot's start and end with them";
  }
}

TEST_F(PgStoreTest, ASnapshotSeesNothingWrittenSinceItsFirstRead) {
  auto mine = make(REPORTS.decl());
  ASSERT_TRUE(mine->create().ok());
  auto theirs = make(REPORTS.decl());
  ASSERT_TRUE(theirs->open().ok());
  std::int64_t first = 0, second = 0;
  ASSERT_TRUE(addAt(*theirs, report("A", 1), first).ok());
  ASSERT_TRUE(mine->beginSnapshot().ok());
  EXPECT_EQ(positions(*mine), (std::vector<std::int64_t>{first}));
  ASSERT_TRUE(addAt(*theirs, report("B", 2), second).ok());  // a snapshot keeps no writer waiting
  EXPECT_EQ(positions(*mine), (std::vector<std::int64_t>{first}));
  mine->endSnapshot();
  EXPECT_EQ(positions(*mine), (std::vector<std::int64_t>{first, second}));
  // The next snapshot begins behind the last one's end, in one round trip: it sees what came between.
  ASSERT_TRUE(mine->beginSnapshot().ok());
  EXPECT_EQ(positions(*mine), (std::vector<std::int64_t>{first, second}));
  mine->endSnapshot();
  std::int64_t third = 0;
  ASSERT_TRUE(addAt(*theirs, report("C", 3), third).ok());
  ASSERT_TRUE(mine->beginSnapshot().ok());
  EXPECT_EQ(positions(*mine), (std::vector<std::int64_t>{first, second, third}));
  mine->endSnapshot();
}

// Another client that holds a lock on every row of reports for a while, then lets go.
class LockHolder {
 public:
  LockHolder(const std::string& conninfo, std::chrono::milliseconds hold)
      : thread_([this, conninfo, hold] {
          PGconn* c = PQconnectdb(conninfo.c_str());
          PQclear(PQexec(c, "BEGIN"));
          PQclear(PQexec(c, "SELECT * FROM kxshell.reports FOR UPDATE"));
          holding_ = true;
          std::this_thread::sleep_for(hold);
          PQclear(PQexec(c, "COMMIT"));
          PQfinish(c);
        }) {
    while (!holding_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~LockHolder() { thread_.join(); }

 private:
  std::atomic<bool> holding_{false};
  std::thread thread_;
};

TEST_F(PgStoreTest, AWriteWaitsForARowLockLongerThanTheLockTimeoutAndSucceeds) {
  auto reports = make(REPORTS.decl());
  ASSERT_TRUE(reports->create().ok());
  std::int64_t pos = 0;
  ASSERT_TRUE(addAt(*reports, report("Sales", 1), pos).ok());
  LockHolder other(db.conninfo(), std::chrono::milliseconds(1500));
  FileStatus s = reports->change(pos, report("Sales by region", 1), nullptr);
  EXPECT_TRUE(s.ok()) << s.text;
  std::optional<Row> row;
  ASSERT_TRUE(reports->get(pos, false, row).ok());
  EXPECT_EQ(row->fields[0], Value::ofText("Sales by region"));
}

TEST_F(PgStoreTest, AWaitForALockAsksBetweenItsTriesAndCanBeGivenUp) {
  auto reports = make(REPORTS.decl());
  ASSERT_TRUE(reports->create().ok());
  std::int64_t pos = 0;
  ASSERT_TRUE(addAt(*reports, report("Sales", 1), pos).ok());
  std::vector<long> asked;
  setBusyWait([&](const std::string& file, long waited) {
    EXPECT_EQ(file, "REPORTS.DAT");
    asked.push_back(waited);
    return false;
  });
  {
    LockHolder other(db.conninfo(), std::chrono::milliseconds(1500));
    FileStatus s = reports->change(pos, report("Sales by region", 1), nullptr);
    EXPECT_EQ(s.code, kFileBusy);
    EXPECT_EQ(s.text, "Gave up waiting for another user of the file");
  }
  setBusyWait(nullptr);
  EXPECT_EQ(asked, (std::vector<long>{1000}));
  std::optional<Row> row;
  ASSERT_TRUE(reports->get(pos, false, row).ok());
  EXPECT_EQ(row->fields[0], Value::ofText("Sales")) << "nothing written";
}

// The races of two KX Shells made to happen, not waited for: theirs has written and holds its
// transaction open, mine is seen waiting for it on the server, then theirs commits.

TEST_F(PgStoreTest, AWriteThatWaitsForAnothersSaveComparesWithWhatTheySaved) {
  auto mine = make(REPORTS.decl());
  ASSERT_TRUE(mine->create().ok());
  auto theirs = make(REPORTS.decl());
  ASSERT_TRUE(theirs->open().ok());
  testing::PgClient watcher(db.conninfo());
  std::vector<long> asked;
  setBusyWait([&](const std::string&, long waited) {
    asked.push_back(waited);
    return true;
  });
  // What mine does with the record as it read it, while theirs changes only its instructions.
  struct Case {
    const char* name;
    std::function<FileStatus(RecordStore&, std::int64_t, const Row&)> write;
  };
  const Case cases[] = {
      {"a change of the instructions",
       [](RecordStore& s, std::int64_t pos, const Row& read) {
         return s.change(pos, {read.fields, "Mine"}, &read);
       }},
      {"a change of the fields alone",
       [](RecordStore& s, std::int64_t pos, const Row& read) {
         RecordWrite w{read.fields, std::nullopt};
         w.fields[1] = Value::ofText("/mine/");
         return s.change(pos, w, &read);
       }},
      {"a delete", [](RecordStore& s, std::int64_t pos, const Row& read) { return s.remove(pos, &read); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordWrite ours = report("Sales", 0);
    ours.memo = "Ours";
    Row added;
    ASSERT_TRUE(mine->add(ours, added).ok());
    const std::int64_t pos = added.position;
    std::optional<Row> mineRead, theirsRead;
    ASSERT_TRUE(mine->get(pos, true, mineRead).ok());
    ASSERT_TRUE(theirs->get(pos, true, theirsRead).ok());

    ASSERT_TRUE(theirs->beginWrites().ok());
    ASSERT_TRUE(theirs->change(pos, {theirsRead->fields, "Theirs"}, &*theirsRead).ok());
    // A read meanwhile does not wait: it sees what was committed.
    std::optional<Row> seen;
    ASSERT_TRUE(mine->get(pos, true, seen).ok());
    EXPECT_EQ(seen->memo, "Ours");

    FileStatus written;
    std::thread mineWrites([&] { written = c.write(*mine, pos, *mineRead); });
    watcher.someoneWaits();
    ASSERT_TRUE(theirs->endWrites(true).ok());
    mineWrites.join();
    EXPECT_EQ(written.code, kRecordChanged) << written.text;
    EXPECT_EQ(db.one("SELECT memo FROM kxshell.instruct WHERE position = " + std::to_string(pos)), "Theirs");
    EXPECT_EQ(db.one("SELECT rpt_path FROM kxshell.reports WHERE position = " + std::to_string(pos)), "p/");
  }
  setBusyWait(nullptr);
  EXPECT_EQ(asked, std::vector<long>{}) << "nobody waited a lock timeout out";
}

TEST_F(PgStoreTest, TwoAddsAtOnceTakeTurnsForTheNextNumber) {
  // Whatever isolation the database gives its sessions by default.
  db.exec("ALTER DATABASE " + db.name() + " SET default_transaction_isolation = 'repeatable read'");
  auto mine = make(REPORTS.decl());
  ASSERT_TRUE(mine->create().ok());
  auto theirs = make(REPORTS.decl());
  ASSERT_TRUE(theirs->open().ok());
  testing::PgClient watcher(db.conninfo());
  std::int64_t pos = 0;
  ASSERT_TRUE(addAt(*mine, report("Alpha", 7), pos).ok());

  ASSERT_TRUE(theirs->beginWrites().ok());
  Row theirsAdded, mineAdded;
  ASSERT_TRUE(theirs->add(report("Theirs", 8), theirsAdded).ok());
  const long before = mine->statements();
  FileStatus added;
  std::thread mineAdds([&] { added = mine->add(report("Mine", 8), mineAdded); });
  // Mine waits its turn, not for their row: it counts only once theirs is committed.
  watcher.someoneWaits("advisory");
  ASSERT_TRUE(theirs->endWrites(true).ok());
  mineAdds.join();
  ASSERT_TRUE(added.ok()) << added.text;
  EXPECT_EQ(theirsAdded.fields[5], Value::ofInteger(8));
  EXPECT_EQ(mineAdded.fields[5], Value::ofInteger(9));
  EXPECT_EQ(mine->statements() - before, 1) << "counted once, in one round trip";
}

TEST_F(PgStoreTest, ALostConnectionFailsWithTheServersTextAndOpensAfresh) {
  auto reports = make(REPORTS.decl());
  ASSERT_TRUE(reports->create().ok());
  // Lost with nothing in flight, and with a snapshot's end sent and its answer not yet read.
  for (const bool snapshotEnding : {false, true}) {
    SCOPED_TRACE(snapshotEnding ? "a snapshot's end unread" : "nothing in flight");
    std::vector<Row> rows;
    if (snapshotEnding) {
      ASSERT_TRUE(reports->beginSnapshot().ok());
      ASSERT_TRUE(reports->scan(0, Direction::Forward, KeyBound::start(), 10, rows).ok());
      reports->endSnapshot();
    }
    db.exec(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'kxshell' AND datname = '" +
        db.name() + "'");
    FileStatus s = reports->scan(0, Direction::Forward, KeyBound::start(), 10, rows);
    EXPECT_EQ(s.code, kFileError);
    EXPECT_EQ(s.text, "terminating connection due to administrator command");
    EXPECT_EQ(s.text.find('\n'), std::string::npos) << s.text;
    std::int64_t pos = 0;
    const FileStatus write = addAt(*reports, report("Sales", 1), pos);
    EXPECT_EQ(write.code, kFileError);
    EXPECT_NE(write.text.find("connection"), std::string::npos) << write.text;
    EXPECT_FALSE(reports->sameAsOpened());
    s = reports->open();
    EXPECT_TRUE(s.ok()) << s.text;
    EXPECT_TRUE(reports->scan(0, Direction::Forward, KeyBound::start(), 10, rows).ok());
  }
}

TEST_F(PgStoreTest, NoPositionPastTheLastOf32BitsAndNoTextTheServerCannotHold) {
  auto reports = make(REPORTS.decl());
  ASSERT_TRUE(reports->create().ok());
  db.exec("ALTER TABLE kxshell.reports ALTER COLUMN position RESTART WITH 2147483647");
  std::int64_t pos = 0;
  ASSERT_TRUE(addAt(*reports, report("Last", 1), pos).ok());
  EXPECT_EQ(pos, 2147483647);
  FileStatus s = addAt(*reports, report("One more", 2), pos);
  EXPECT_EQ(s.code, kFileError);
  EXPECT_EQ(s.text, "No record positions left");
  EXPECT_EQ(db.one("SELECT count(*) FROM kxshell.reports"), "1");

  // A NUL or broken UTF-8 becomes U+FFFD, which the record buffer shows as '?'.
  RecordWrite w = report(std::string("a\0b\xFF", 4), 3);
  w.memo = std::string("x\0y", 3);
  db.exec("ALTER TABLE kxshell.reports ALTER COLUMN position RESTART WITH 10");
  ASSERT_TRUE(addAt(*reports, w, pos).ok());
  std::optional<Row> row;
  ASSERT_TRUE(reports->get(pos, true, row).ok());
  EXPECT_EQ(row->fields[0], Value::ofText("a\xEF\xBF\xBD"
                                          "b\xEF\xBF\xBD"));
  EXPECT_EQ(row->memo, "x\xEF\xBF\xBDy");
}

TEST_F(PgStoreTest, ARoleThatMayOnlyReadReadsAndIsRefusedWrites) {
  auto reports = make(REPORTS.decl());
  ASSERT_TRUE(reports->create().ok());
  std::int64_t pos = 0;
  ASSERT_TRUE(addAt(*reports, report("Sales", 1), pos).ok());
  const std::string role = db.name() + "_reader";
  db.exec("CREATE ROLE " + role + " LOGIN; GRANT USAGE ON SCHEMA kxshell TO " + role);
  const std::string asReader = db.conninfo() + " user=" + role;
  auto reader = make(REPORTS.decl(), asReader);
  FileStatus s = reader->open();
  EXPECT_EQ(s.text, "permission denied for table reports");
  db.exec("GRANT SELECT ON ALL TABLES IN SCHEMA kxshell TO " + role);
  s = reader->open();
  EXPECT_TRUE(s.ok()) << s.text;
  EXPECT_EQ(positions(*reader), (std::vector<std::int64_t>{pos}));
  s = addAt(*reader, report("Stock", 2), pos);
  EXPECT_EQ(s.code, kFileError);
  EXPECT_EQ(s.text, "permission denied for table reports");
  reader->close();
  db.exec("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

TEST(ConninfoTest, MessagesNeverShowAPassword) {
  EXPECT_EQ(describeConninfo("host=db.example.org port=5433 dbname=reports user=kx password=s3cret"),
            "database reports on db.example.org port 5433");
  EXPECT_EQ(describeConninfo("postgresql://kx:s3cret@db.example.org/reports"), "database reports on db.example.org");
  EXPECT_EQ(checkConninfo("host=db password=s3cret"), "");
  EXPECT_EQ(checkConninfo("host=db s3cret"), "not a valid connection string or URI");
  EXPECT_EQ(checkConninfo("host=db colour=blue"), "invalid connection option \"colour\"");
  EXPECT_EQ(checkConninfo("postgresql://kx:s3cret@db:notaport/x").find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace kx
