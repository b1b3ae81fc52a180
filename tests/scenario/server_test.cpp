// The catalogue on a server, as the user meets it: a save that waits for a record another user
// holds, and a server that goes away and comes back under a list, a form and the menu.
#include <chrono>
#include <thread>

#include "runtime/files/pg_store.h"
#include "runtime/waits/file_waits.h"
#include "tests/scenario/reports_list_fixture.h"
#include "tests/testing/pg_database.h"

namespace kx::testing {
namespace {

// The files on the server before the list's fixture opens them.
struct ServerFirst {
  FilesOnServer server;
};

class OnTheServer : public ServerFirst, public ReportsListScenario {
 protected:
  OnTheServer() {
    watchDataFiles();
    addItems(30);
  }
  const std::string& conninfo() { return server.database().conninfo(); }
  std::string descrOf(int position) {
    return server.database().one("SELECT descr FROM kxshell.reports WHERE position = " + std::to_string(position));
  }
};

TEST_F(OnTheServer, ASaveThatWaitsForARecordAnotherUserHoldsIsGivenUpWithTheFormLeftOpen) {
  PgClient other(conninfo());
  std::string whenGivenUp;
  pressThenWait(kEnter);
  type("Big ");
  // Another program holds the record's row, as a save of theirs in progress does.
  meanwhile([&] { other.exec("BEGIN; SELECT * FROM kxshell.reports WHERE position = 1 FOR UPDATE"); });
  press(kAccept);
  press(kReject);  // gives up the wait, not the form
  meanwhile([&] {
    whenGivenUp = descrOf(1);
    other.exec("ROLLBACK");
  });
  press(kAccept);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_TRUE(shown(25, 1, centre("REPORTS.DAT is in use by another program - waiting (Ctrl+C gives up)", 80)));
  EXPECT_TRUE(shown(25, 1, centre("Gave up waiting for REPORTS.DAT - nothing was done", 80)));
  EXPECT_TRUE(shown(9, 26, centre("Not saved: file in use", 30)));
  EXPECT_EQ(whenGivenUp, "Item 00");
  EXPECT_EQ(descrOf(1), "Big Item 00");
  EXPECT_EQ(descrAt(1), "Big Item 00");
}

void endKxShells(PgClient& admin) {
  admin.exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
      "AND pid <> pg_backend_pid()");
}

const std::string kServerLine = centre("The server is not answering - trying again (Ctrl+C gives up)", 80);

TEST_F(OnTheServer, ABackendEndedUnderAListOrOnTheMenuIsReplacedUnseen) {
  PgClient admin(conninfo());
  press(kPgDn);
  meanwhile([&] { endKxShells(admin); });
  press(kPgDn);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_EQ(descrAt(1), "Item 17");  // the last page
  EXPECT_FALSE(shown(25, 1, kServerLine)) << "made again at once, nothing to say";

  // Ended while the menu waits, idle: the list it opens reads on a new connection.
  meanwhile([&] { endKxShells(admin); });
  press(kDown, 2);
  press(kEnter);
  EXPECT_FALSE(run("RAZ_MENU"));
  EXPECT_EQ(descrAt(1), "Item 00");
}

// Another user's writes show in a list left waiting, the bar on its record, also once the
// connection was ended under it; the notification of a commit reaches the list within moments,
// which the script gives it before the list looks.
TEST_F(OnTheServer, AnotherUsersWritesShowInTheWaitingListAlsoAfterItsBackendEnded) {
  PgClient other(conninfo());
  auto otherWrites = [&](const std::string& sql) {
    meanwhile([&other, sql] {
      other.exec(sql);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    pause(60);
  };
  press(kDown, 4);  // the bar on Item 04, row 5
  pause(60);
  otherWrites("INSERT INTO kxshell.reports (descr, rptin) VALUES ('Item 00a', 100)");
  meanwhile([&] {
    EXPECT_EQ(descrAt(2), "Item 00a");
    EXPECT_EQ(descrAt(6), "Item 04");
  });
  meanwhile([&] { endKxShells(other); });
  pause(60);
  otherWrites("UPDATE kxshell.reports SET descr = 'Item 04 renamed' WHERE rptin = 5");
  meanwhile([&] { EXPECT_EQ(descrAt(6), "Item 04 renamed"); });
  press(kDown);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_FALSE(shown(25, 1, kServerLine));
}

// A server of the test's own, stopped and restarted under the user.
struct OwnServerFirst {
  PrivateServer own;
  FilesOnServer server{own.dir()};
};

class ServerRestarts : public OwnServerFirst, public ReportsListScenario {
 protected:
  ServerRestarts() {
    watchDataFiles();
    addItems(30);
  }
  std::string fieldsOf(int position) {
    return server.database().one("SELECT descr || '|' || rpt_path FROM kxshell.reports WHERE position = " +
                                 std::to_string(position));
  }
  // The halt of a read whose wait for the server was given up: the file's name, and where the
  // server keeps it.
  std::string serverGoneHalt() {
    return "Cannot Read " + padTo("REPORTS.DAT", 64) +
           " - Error: terminating connection due to administrator command (table kxshell.reports, " +
           describeConninfo(server.database().conninfo()) + ")";
  }
};

TEST_F(ServerRestarts, AListReadsItsNextPageFromTheSameRecord) {
  press(kPgDn);
  meanwhile([&] { own.restart(); });
  press(kPgDn);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_EQ(descrAt(1), "Item 17");  // the last page
}

TEST_F(ServerRestarts, AFormKeepsWhatWasTypedAndSavesItOnceTheServerIsBack) {
  // Restarted, and stopped until the save has waited: row 25 says so, keys typed meanwhile wait.
  pressThenWait(kEnter);
  type("Big ");
  meanwhile([&] { own.restart(); });
  press(kAccept);
  pressThenWait(kEnter);
  type("Bigger ");
  meanwhile([&] { own.down(); });
  press(kAccept);
  meanwhile([&] { own.up(); });
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_TRUE(shown(25, 1, kServerLine));
  EXPECT_EQ(fieldsOf(1), "Bigger Big Item 00|");
  EXPECT_EQ(descrAt(1), "Bigger Big Item 00");
}

TEST_F(ServerRestarts, ASaveAfterTheServerIsBackStillFindsAChangeMadeMeanwhile) {
  pressThenWait(kEnter);
  type("Big ");
  meanwhile([&] { own.down(); });
  press(kAccept);
  meanwhile([&] {
    own.up();
    server.database().exec("UPDATE kxshell.reports SET rpt_path = '/theirs/' WHERE position = 1");
  });
  press(kAccept);
  EXPECT_FALSE(run("SHO_REPORTS2"));
  EXPECT_TRUE(shown(9, 26, centre("Changed by someone else", 30)));
  EXPECT_EQ(fieldsOf(1), "Big Item 00|/theirs/") << "the second save, with both changes";
}

TEST_F(ServerRestarts, GivingUpTheWaitHaltsWithTheServersWords) {
  meanwhile([&] { own.down(); });
  press(kPgDn);
  press(kReject);
  EXPECT_EQ(haltOf("SHO_REPORTS2"), serverGoneHalt());
  EXPECT_TRUE(shown(25, 1, kServerLine));
}

// The list left waiting looks for others' writes, and so meets the server gone before any key
// does: the wait is the same, and giving it up halts the same, the key typed in it never given up
// unseen as if nothing had happened.
TEST_F(ServerRestarts, GivingUpTheWaitOfTheListsOwnLookHaltsWithTheServersWords) {
  meanwhile([&] { own.down(); });
  pause(100);
  press(kLastPage);  // Ctrl+End
  press(kReject);
  EXPECT_EQ(haltOf("SHO_REPORTS2"), serverGoneHalt());
  EXPECT_TRUE(shown(25, 1, kServerLine));
}

}  // namespace
}  // namespace kx::testing
