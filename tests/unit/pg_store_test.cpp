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
#include "runtime/files/key_digest.h"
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
  // Lock waits in slices of 50 ms: a test that waits for one waits that long, not a second.
  PgStoreTest() { setLockSliceMs(kSliceMs); }
  ~PgStoreTest() override {
    setLockSliceMs(1000);
    setBusyWait(nullptr);
    setServerWait(nullptr);
  }
  static constexpr long kSliceMs = 50;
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
      // What tells the lists of changes, and the find's indexes, are the keys' to make.
      {"the trigger disabled", "ALTER TABLE kxshell.reports DISABLE TRIGGER reports_changed", nullptr, kKeysDamaged,
       "Keys must be rebuilt"},
      {"the memo's trigger dropped", "DROP TRIGGER instruct_changed ON kxshell.instruct", nullptr, kKeysDamaged,
       "Keys must be rebuilt"},
      {"the trigger's function no longer its owner's", "ALTER FUNCTION kxshell.reports_changed() SECURITY INVOKER",
       nullptr, kKeysDamaged, "Keys must be rebuilt"},
      {"the sequence dropped", "DROP SEQUENCE kxshell.reports_changes", nullptr, kKeysDamaged, "Keys must be rebuilt"},
      {"the extension for the find made since", "CREATE EXTENSION pg_trgm", nullptr, kKeysDamaged,
       "Keys must be rebuilt"},
      {"a find index dropped", "DROP INDEX kxshell.instruct_find", nullptr, kKeysDamaged, "Keys must be rebuilt"},
      // As an earlier KX Shell made it, on another expression.
      {"a find index of another expression",
       "DROP INDEX kxshell.reports_find_descr; CREATE INDEX reports_find_descr ON kxshell.reports USING gin (descr "
       "gin_trgm_ops); COMMENT ON INDEX kxshell.reports_find_descr IS 'KX Shell find index on descr'",
       nullptr, kKeysDamaged, "Keys must be rebuilt"},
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

// Files made together share a connection, and the first to open checks the others in its round
// trip: that check serves their open only while nothing else went to the server since.
TEST_F(PgStoreTest, TheFirstOpenChecksTheOtherFilesOnItsConnection) {
  auto both = makeStores(chooseStorePlace({.database = db.conninfo()}), {REPORTS.decl(), ROZODI.decl()});
  RecordStore &reports = *both[0], &devices = *both[1];
  ASSERT_TRUE(reports.create().ok());
  ASSERT_TRUE(devices.create().ok());
  auto trips = [&] { return reports.statements() + devices.statements(); };
  for (int round = 0; round < 2; ++round) {
    devices.close();
    reports.close();
    const long before = trips();
    ASSERT_TRUE(reports.open().ok());
    ASSERT_TRUE(devices.open().ok());
    EXPECT_EQ(trips() - before, 2) << "connect, then one check of both files";
  }

  devices.close();
  db.exec("DROP INDEX kxshell.by_port");
  ASSERT_TRUE(reports.open().ok());
  EXPECT_EQ(devices.open().code, kKeysDamaged) << "told by the check made with the reports'";
  ASSERT_TRUE(devices.buildKeys().ok());
  devices.close();
  ASSERT_TRUE(reports.open().ok());
  db.exec("DROP INDEX kxshell.by_port");
  EXPECT_EQ(positions(reports).size(), 0u);
  const long before = trips();
  EXPECT_EQ(devices.open().code, kKeysDamaged) << "checked again after a round trip of the reports'";
  EXPECT_EQ(trips() - before, 1);
}

// A connection begun early is the one the next open takes, told as a connection of its own would be
// when it fails; one never taken goes with its store.
TEST_F(PgStoreTest, AnOpenTakesTheConnectionBegunBeforeIt) {
  auto reports = make(REPORTS.decl());
  ASSERT_TRUE(reports->create().ok());
  reports->close();
  reports->startOpening();
  const long before = reports->statements();
  ASSERT_TRUE(reports->open().ok());
  EXPECT_EQ(reports->statements() - before, 2) << "connect, then settings and the schema check";
  EXPECT_EQ(positions(*reports).size(), 0u);

  auto untaken = make(REPORTS.decl());
  untaken->startOpening();
  untaken.reset();
  const std::string nowhere = "host=/nonexistent-kx-socket-dir port=1 dbname=x";
  auto plain = make(REPORTS.decl(), nowhere), early = make(REPORTS.decl(), nowhere);
  early->startOpening();
  const FileStatus told = plain->open(), toldEarly = early->open();
  EXPECT_EQ(toldEarly.code, told.code);
  EXPECT_EQ(toldEarly.text, told.text);
  EXPECT_NE(told.code, kNoError);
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
  LockHolder other(db.conninfo(), std::chrono::milliseconds(4 * kSliceMs));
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
    LockHolder other(db.conninfo(), std::chrono::milliseconds(4 * kSliceMs));
    FileStatus s = reports->change(pos, report("Sales by region", 1), nullptr);
    EXPECT_EQ(s.code, kFileBusy);
    EXPECT_EQ(s.text, "Gave up waiting for another user of the file");
  }
  setBusyWait(nullptr);
  EXPECT_EQ(asked, (std::vector<long>{kSliceMs}));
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

// The store's own connections, ended as an administrator ends them.
void terminateKxShells(testing::PgDatabase& db) {
  db.admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'kxshell' AND datname = '" +
           db.name() + "'");
}

TEST_F(PgStoreTest, ALostConnectionIsMadeAgainAndTheStepCarriesOn) {
  auto reports = make(REPORTS.decl());
  ASSERT_TRUE(reports->create().ok());
  std::int64_t pos = 0;
  ASSERT_TRUE(addAt(*reports, report("Sales", 1), pos).ok());
  int asked = 0;
  setServerWait([&](const std::string&, long) { return ++asked < 1000; });
  // Lost with nothing in flight, with a snapshot's end sent and its answer not yet read, and in a
  // snapshot: the read, the write and the open after it each go on on a new connection.
  for (const char* when : {"nothing in flight", "a snapshot's end unread", "in a snapshot"}) {
    SCOPED_TRACE(when);
    std::vector<Row> rows;
    const std::string w = when;
    if (w != "nothing in flight") {
      ASSERT_TRUE(reports->beginSnapshot().ok());
      ASSERT_TRUE(reports->scan(0, Direction::Forward, KeyBound::start(), 10, rows).ok());
      if (w == "a snapshot's end unread") reports->endSnapshot();
    }
    terminateKxShells(db);
    rows.clear();
    FileStatus s = reports->scan(0, Direction::Forward, KeyBound::start(), 10, rows);
    EXPECT_TRUE(s.ok()) << s.text;
    EXPECT_EQ(rows.size(), std::size_t(1));
    reports->endSnapshot();
    terminateKxShells(db);
    std::optional<Row> read;
    ASSERT_TRUE(reports->get(pos, true, read).ok());
    terminateKxShells(db);
    s = reports->change(pos, {read->fields, std::string("After ") + when}, &*read);
    EXPECT_TRUE(s.ok()) << s.text;
    terminateKxShells(db);
    EXPECT_TRUE(reports->sameAsOpened());
    s = reports->open();
    EXPECT_TRUE(s.ok()) << s.text;
  }
  EXPECT_EQ(asked, 0) << "a connection made again at once asks nothing";
  EXPECT_EQ(db.one("SELECT memo FROM kxshell.instruct WHERE position = " + std::to_string(pos)), "After in a snapshot");

  // A server that lets nobody in: the wait is asked, and given up the step fails with the words of
  // why the connection went. Behind a pooler the connection stays, and the pooler holds the
  // request: the answer long in coming is waited for the same way.
  db.admin("ALTER DATABASE " + db.name() + " ALLOW_CONNECTIONS false");
  terminateKxShells(db);
  asked = 0;
  setServerWait([&](const std::string& file, long) {
    EXPECT_EQ(file, "REPORTS.DAT");
    return ++asked < 3;
  });
  std::vector<Row> rows;
  FileStatus s = reports->scan(0, Direction::Forward, KeyBound::start(), 10, rows);
  EXPECT_EQ(s.code, kFileError);
  EXPECT_EQ(s.text, testing::throughPooler() ? "The server did not answer"
                                             : "terminating connection due to administrator command");
  EXPECT_EQ(asked, 3);
  setServerWait(nullptr);
  db.admin("ALTER DATABASE " + db.name() + " ALLOW_CONNECTIONS true");
  s = reports->open();
  EXPECT_TRUE(s.ok()) << s.text;
}

// A save whose answer never came: done or not, the record (for an add, the one at the position it
// took beforehand) tells, and nothing is done twice or lost.
TEST_F(PgStoreTest, ASaveWhoseAnswerIsLostIsCheckedBeforeAnythingIsDoneAgain) {
  testing::PgProxy proxy(db.conninfo());
  auto reports = make(REPORTS.decl(), proxy.through(db.conninfo()));
  ASSERT_TRUE(reports->create().ok());
  auto count = [&] { return db.one("SELECT count(*) FROM kxshell.reports"); };
  auto memoAt = [&](std::int64_t pos) {
    return db.one("SELECT memo FROM kxshell.instruct WHERE position = " + std::to_string(pos));
  };
  for (const bool answerLost : {true, false}) {
    SCOPED_TRACE(answerLost ? "the answer lost, the save done" : "the request lost, the save not done");
    auto lose = [&] { answerLost ? proxy.loseNextAnswer() : proxy.loseNextRequest(); };
    const std::string before = count();

    lose();
    Row added;
    RecordWrite w = report("Sales", 0);
    w.memo = "First";
    FileStatus s = reports->add(w, added);
    ASSERT_TRUE(s.ok()) << s.text;
    EXPECT_TRUE(proxy.lost());
    EXPECT_EQ(std::stoi(count()), std::stoi(before) + 1) << "added once";
    EXPECT_EQ(memoAt(added.position), "First");
    EXPECT_EQ(db.one("SELECT rptin FROM kxshell.reports WHERE position = " + std::to_string(added.position)),
              added.fields[5].integer == 0 ? "0" : std::to_string(added.fields[5].integer));

    std::optional<Row> read;
    ASSERT_TRUE(reports->get(added.position, true, read).ok());
    lose();
    s = reports->change(added.position, {read->fields, "Second"}, &*read);
    EXPECT_TRUE(s.ok()) << s.text;
    EXPECT_EQ(memoAt(added.position), "Second");

    // Someone else changes it before the lost save: the compare after the new connection sees it.
    ASSERT_TRUE(reports->get(added.position, true, read).ok());
    db.exec("UPDATE kxshell.instruct SET memo = 'Theirs' WHERE position = " + std::to_string(added.position));
    lose();
    s = reports->change(added.position, {read->fields, "Mine"}, &*read);
    EXPECT_EQ(s.code, kRecordChanged) << s.text;
    EXPECT_EQ(memoAt(added.position), "Theirs");

    ASSERT_TRUE(reports->get(added.position, true, read).ok());
    lose();
    s = reports->remove(added.position, &*read);
    EXPECT_TRUE(s.ok()) << s.text;
    EXPECT_EQ(count(), before);
  }
}

// A lock wait that the server's own timeouts end, set by an administrator on the database, is a
// lock wait like any other, on a write and on a read: asked about between the tries, then done.
// Whether the store tells of another's write within two seconds, asking as a list does.
bool seesAWrite(RecordStore& store) {
  for (int i = 0; i < 40; ++i) {
    bool wrote = false;
    FileStatus s = store.othersWrote(wrote);
    EXPECT_TRUE(s.ok()) << s.text;
    if (wrote) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool othersWrote(RecordStore& store) {
  bool wrote = false;
  FileStatus s = store.othersWrote(wrote);
  EXPECT_TRUE(s.ok()) << s.text;
  return wrote;
}

TEST_F(PgStoreTest, AnothersWriteIsSeenItsOwnIsNotAndNothingIsAskedWhileNothingChanges) {
  auto reports = make(REPORTS.decl());
  ASSERT_TRUE(reports->create().ok());
  std::int64_t pos = 0;
  ASSERT_TRUE(addAt(*reports, report("Sales", 1), pos).ok());
  EXPECT_FALSE(othersWrote(*reports)) << "its own add, before it listens";
  ASSERT_TRUE(addAt(*reports, report("Stock", 2), pos).ok());
  ASSERT_TRUE(reports->change(pos, report("Stock moved", 2), nullptr).ok());
  EXPECT_FALSE(othersWrote(*reports)) << "its own writes";
  ASSERT_TRUE(reports->beginWrites().ok());
  ASSERT_TRUE(addAt(*reports, report("Cash", 3), pos).ok());
  ASSERT_TRUE(reports->endWrites(true).ok());
  EXPECT_FALSE(othersWrote(*reports)) << "its own transaction of writes";

  // Straight to the server a look costs no round trip; behind a pooler it is one small query.
  const long before = reports->statements();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(othersWrote(*reports));
  EXPECT_EQ(reports->statements() - before, testing::throughPooler() ? 5 : 0);

  // Another program's write of the records, of a memo alone, and a truncate.
  for (const char* write : {"INSERT INTO kxshell.reports (descr, rptin) VALUES ('Other', 9)",
                            "INSERT INTO kxshell.instruct VALUES (1, 'memo')", "TRUNCATE kxshell.instruct"}) {
    SCOPED_TRACE(write);
    db.exec(write);
    EXPECT_TRUE(seesAWrite(*reports));
    EXPECT_FALSE(othersWrote(*reports)) << "told once";
  }

  // A write that has not committed shows once it has, though its trigger ran before.
  {
    testing::PgClient other(db.conninfo());
    other.exec("BEGIN; INSERT INTO kxshell.reports (descr, rptin) VALUES ('Slow', 10)");
    (void)othersWrote(*reports);
    (void)othersWrote(*reports);
    other.exec("COMMIT");
    EXPECT_TRUE(seesAWrite(*reports));
  }

  // The connection ended by the server: a write meanwhile is seen on the new one, and one after.
  // Behind a pooler the other program's own first try may meet a server connection that was
  // ended too, which the pooler finds only then: it tries again, as that program would.
  auto anotherWrites = [&](const std::string& sql) {
    std::string state;
    for (int tries = 0; tries < 5 && !(state = db.tryExec(sql)).empty(); ++tries) {
    }
    EXPECT_EQ(state, "") << sql;
  };
  terminateKxShells(db);
  anotherWrites("INSERT INTO kxshell.reports (descr, rptin) VALUES ('While away', 11)");
  EXPECT_TRUE(seesAWrite(*reports));
  (void)othersWrote(*reports);
  anotherWrites("INSERT INTO kxshell.reports (descr, rptin) VALUES ('After', 12)");
  EXPECT_TRUE(seesAWrite(*reports));
}

// The find through the trigram indexes finds what a look through every record finds, in the
// same order, whether the records near the bound fill the page or the indexes gather them.
TEST_F(PgStoreTest, FindByTheIndexesGivesWhatTheScanGives) {
  db.exec("CREATE EXTENSION IF NOT EXISTS pg_trgm");
  auto reports = make(REPORTS.decl());
  ASSERT_TRUE(reports->create().ok());
  EXPECT_EQ(db.one("SELECT count(*) FROM pg_indexes WHERE schemaname = 'kxshell' AND indexname LIKE '%find%'"), "2");
  const std::string e = "\xC3\xA9", E = "\xC3\x89", sigma = "\xCE\xA3", small = "\xCF\x83";
  // Texts of every awkward kind, each now and then among many plain ones.
  const std::vector<std::pair<std::string, std::string>> odd = {
      {"Warehouse Summary", "Print on green-bar paper."},
      {"CR" + E + "DIT NOTES", "call extension 214"},
      {"100% done_x", "back\\slash"},
      {"quote 'x' here", ""},
      {"qz", ""},
      {"Stock", "zq and ware"},
      {"", "warehouse in the memo alone"},
      {"b", sigma + "igma"},
      {"Cr" + e + "dit", "a  b"},
      {"Cr" + E + "dit (x.y) [z]*+?{2}^$|\\", ""},
  };
  // More than the find looks at in key order before it asks the indexes, loaded as a copy is.
  ASSERT_TRUE(reports->beginWrites().ok());
  for (int i = 0; i < 9000; ++i) {
    const auto& [descr, memo] = odd[std::size_t(i) % odd.size()];
    const bool plain = i % 97 != 0;
    RecordWrite w = report(plain ? "Report " + std::to_string(i * 7 % 9000) : descr, i + 1);
    ASSERT_TRUE(reports->put({i + 1, w.fields, plain ? (i % 10 == 0 ? "plain memo" : "") : memo}).ok());
  }
  ASSERT_TRUE(reports->endWrites(true).ok());
  ASSERT_TRUE(reports->open().ok());
  const std::vector<std::string> texts = {"ware",       "WAREHOUSE", E + "dit", "qz",   "zq",
                                          "green-bar",  "%",         "_x",      "\\",   "'x'",
                                          "214",        small,       "a  b",    " ",    "report 1",
                                          "report",     "nix",       "e",       "memo", e + "dit (x.y) [z]*+?{2}^$|\\",
                                          E + "dit (xy"};
  const std::vector<KeyBound> bounds = {KeyBound::start(), KeyBound{{Value::ofText("r")}, KeyBound::kBeforeAll, true},
                                        KeyBound{{Value::ofText("Report 2")}, 5, false},
                                        KeyBound{{Value::aboveAll()}, KeyBound::kBeforeAll, true}};
  auto finds = [&](RecordStore& store) {
    std::vector<std::vector<std::int64_t>> out;
    RowBatch batch;
    for (const std::string& text : texts)
      for (const KeyBound& from : bounds)
        for (Direction d : {Direction::Forward, Direction::Backward}) {
          batch.clear();
          FileStatus s = store.scanFound(text, 0, d, from, 13, FieldSet::none(), batch);
          EXPECT_TRUE(s.ok()) << s.text;
          out.emplace_back();
          for (std::size_t i = 0; i < batch.size(); ++i) out.back().push_back(batch[i].position);
        }
    return out;
  };
  const auto indexed = finds(*reports);
  db.exec("DROP EXTENSION pg_trgm CASCADE");
  auto scanned = make(REPORTS.decl());
  ASSERT_TRUE(scanned->open().ok());
  const auto expected = finds(*scanned);
  ASSERT_EQ(indexed.size(), expected.size());
  for (std::size_t i = 0; i < indexed.size(); ++i)
    EXPECT_EQ(indexed[i], expected[i]) << "\"" << texts[i / (bounds.size() * 2)] << "\", case " << i;
}

TEST_F(PgStoreTest, ALockWaitEndedByTheServersTimeoutsIsAWait) {
  auto reports = make(REPORTS.decl());
  ASSERT_TRUE(reports->create().ok());
  std::int64_t pos = 0;
  ASSERT_TRUE(addAt(*reports, report("Sales", 1), pos).ok());
  reports->close();
  for (const char* setting : {"statement_timeout", "lock_timeout"}) {
    SCOPED_TRACE(setting);
    db.admin("ALTER DATABASE " + db.name() + " SET " + setting + " = '20ms'");
    auto store = make(REPORTS.decl());
    ASSERT_TRUE(store->open().ok());
    int asked = 0;
    setBusyWait([&](const std::string&, long) { return ++asked < 1000; });
    std::optional<Row> read;
    ASSERT_TRUE(store->get(pos, true, read).ok());
    {
      LockHolder other(db.conninfo(), std::chrono::milliseconds(4 * kSliceMs));
      FileStatus s = store->change(pos, {read->fields, setting}, &*read);
      EXPECT_TRUE(s.ok()) << s.text;
    }
    EXPECT_GT(asked, 0) << "the write waited";
    asked = 0;
    {
      testing::PgClient other(db.conninfo());
      other.exec("BEGIN; LOCK TABLE kxshell.reports IN ACCESS EXCLUSIVE MODE");
      std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(4 * kSliceMs));
        other.exec("COMMIT");
      });
      std::vector<Row> rows;
      FileStatus s = store->scan(0, Direction::Forward, KeyBound::start(), 10, rows);
      letGo.join();
      EXPECT_TRUE(s.ok()) << s.text;
      EXPECT_EQ(rows.size(), std::size_t(1));
    }
    EXPECT_GT(asked, 0) << "the read waited";
    setBusyWait(nullptr);
    store->close();
    db.admin("ALTER DATABASE " + db.name() + " RESET " + setting);
  }
}

TEST_F(PgStoreTest, NoPositionPastTheLastOf32BitsAndNoTextTheServerCannotHold) {
  make(REPORTS.decl())->create().ok();
  db.exec("ALTER TABLE kxshell.reports ALTER COLUMN position RESTART WITH 2147483647");
  // Opened after the identity moved: the position it takes for its first add is the last one.
  auto reports = make(REPORTS.decl());
  ASSERT_TRUE(reports->open().ok());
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
  reports = make(REPORTS.decl());
  ASSERT_TRUE(reports->open().ok());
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
  EXPECT_TRUE(reports->mayChange());
  EXPECT_FALSE(reader->mayChange());
  EXPECT_EQ(positions(*reader), (std::vector<std::int64_t>{pos}));
  s = addAt(*reader, report("Stock", 2), pos);
  EXPECT_EQ(s.code, kReadOnly);
  EXPECT_EQ(s.text, "permission denied for table reports");
  // Every grant a save needs, and the open after it sees it.
  db.exec("GRANT INSERT, UPDATE ON ALL TABLES IN SCHEMA kxshell TO " + role);
  ASSERT_TRUE(reader->open().ok());
  EXPECT_FALSE(reader->mayChange());
  db.exec("GRANT DELETE ON ALL TABLES IN SCHEMA kxshell TO " + role);
  ASSERT_TRUE(reader->open().ok());
  EXPECT_TRUE(reader->mayChange());
  reader->close();
  db.exec("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

TEST_F(PgStoreTest, ARoleWithoutTheSchemaIsToldSoAndChangesNothing) {
  auto reports = make(REPORTS.decl());
  ASSERT_TRUE(reports->create().ok());
  std::int64_t pos = 0;
  ASSERT_TRUE(addAt(*reports, report("Sales", 1), pos).ok());
  const std::string role = db.name() + "_outsider";
  db.exec("CREATE ROLE " + role + " LOGIN; GRANT SELECT ON ALL TABLES IN SCHEMA kxshell TO " + role);
  auto outsider = make(REPORTS.decl(), db.conninfo() + " user=" + role);
  for (auto* attempt : {+[](RecordStore& s) { return s.open(); }, +[](RecordStore& s) { return s.create(); }}) {
    FileStatus s = attempt(*outsider);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.text, "permission denied for schema kxshell");
    EXPECT_FALSE(outsider->isOpen());
  }
  EXPECT_EQ(positions(*reports), (std::vector<std::int64_t>{pos}));
  EXPECT_EQ(db.one("SELECT obj_description('kxshell'::regnamespace, 'pg_namespace')"), "KX Shell catalogue, format 1");
  db.exec("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

// What ps shows of an argument, and what the runner gets of KX_DATABASE: no password.
TEST_F(PgStoreTest, TheServersDigestOfAKeysOrderIsTheOneWorkedOutFromItsPositions) {
  auto reports = make(REPORTS.decl());
  ASSERT_TRUE(reports->create().ok());
  ASSERT_TRUE(reports->open().ok());
  // What a walk of each key gives, digested here.
  auto walked = [&](int key) {
    std::vector<Row> rows;
    EXPECT_TRUE(reports->scan(key, Direction::Forward, KeyBound::start(), 100, rows).ok());
    KeyDigester d;
    for (const Row& r : rows) d.add(r.position);
    return d.done();
  };
  auto onServer = [&](int key) {
    std::optional<KeyDigest> d;
    EXPECT_TRUE(reports->digestKeyOrder(key, d).ok());
    return d.value_or(KeyDigest{-1, ""});
  };
  EXPECT_EQ(onServer(0), walked(0));  // empty
  std::int64_t at = 0;
  // Equal descriptions but for case, numbers not in the order of the positions: each key's order
  // is its own.
  for (const auto& [descr, rptin] : std::vector<std::pair<std::string, int>>{{"b", 7}, {"A", 3}, {"a", 9}, {"B", 1}})
    ASSERT_TRUE(addAt(*reports, report(descr, rptin), at).ok());
  for (int key : {0, 1}) {
    SCOPED_TRACE(key);
    const KeyDigest d = onServer(key);
    EXPECT_EQ(d.records, 4);
    EXPECT_EQ(d, walked(key));
  }
  EXPECT_NE(onServer(0), onServer(1));
}

TEST(KeyDigestTest, Sha256GivesTheStandardDigests) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Two blocks, the padding in the second.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [text, digest] : cases) {
    Sha256 whole, inPieces;
    whole.add(text);
    // Fed in pieces that fall across the blocks.
    for (std::size_t at = 0; at < text.size(); at += 7) inPieces.add(text.substr(at, 7));
    EXPECT_EQ(whole.hex(), digest) << text.size();
    EXPECT_EQ(inPieces.hex(), digest) << text.size();
  }
}

TEST(ConninfoTest, APasswordIsTakenOutOfArgumentsAndOfWhatTheRunnerGets) {
  struct Case {
    const char* given;
    const char* shown;
  };
  const Case cases[] = {
      {"host=db password=s3cret user=kx", "host=db password=****** user=kx"},
      {"host=db password = 's3 c\\'ret' user=kx", "host=db password = '*********' user=kx"},
      {"--database=password=s3cret", "--database=password=******"},
      {"postgresql://kx:s3cret@db/reports", "postgresql://kx:******@db/reports"},
      {"postgresql://db/reports?user=kx&password=s3cret&sslmode=require",
       "postgresql://db/reports?user=kx&password=******&sslmode=require"},
      {"host=db user=kx", "host=db user=kx"},
      {"kxpassword=x", "kxpassword=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    std::string text = c.given;
    hidePasswordIn(text.data());
    EXPECT_EQ(text, c.shown);
  }
  EXPECT_EQ(conninfoWithoutPassword("host=db password=s3cret user=kx"), "user='kx' host='db'");
  EXPECT_EQ(conninfoWithoutPassword("postgresql://kx:s3cret@db/reports").find("s3cret"), std::string::npos);
  EXPECT_EQ(conninfoWithoutPassword("host=db user=kx"), "host=db user=kx");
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
