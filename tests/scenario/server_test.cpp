// The catalogue on a server, as the user meets it: a save that waits for a record another user
// holds, and a server that goes away under a list.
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

TEST_F(OnTheServer, AServerGoneUnderAListHaltsItsNextRead) {
  PgClient admin(conninfo());
  press(kDown);
  meanwhile([&] {
    admin.exec(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
        "AND pid <> pg_backend_pid()");
  });
  press(kPgDn);
  // The file's name, and where the server keeps it.
  EXPECT_EQ(haltOf("SHO_REPORTS2"), "Cannot Read " + padTo("REPORTS.DAT", 64) +
                                        " - Error: terminating connection due to administrator command (table "
                                        "kxshell.reports, " +
                                        describeConninfo(conninfo()) + ")");
}

}  // namespace
}  // namespace kx::testing
