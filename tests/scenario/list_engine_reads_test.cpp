// What the list engine reads: a page and one for a page move, two records for a row move, one
// statement a key (a round trip on the server), nothing held between keys, never the whole file.
#include <sqlite3.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "data/globals.h"
#include "data/reports.h"
#include "runtime/files/data_file_testing.h"
#include "tests/scenario/list_engine_fixture.h"
#include "tests/testing/pg_database.h"

namespace kx::testing {
namespace {

TEST_F(ListEngineTest, ARowMoveReadsTwoRecordsAndAPageMoveAtMostAPageAndOne) {
  fill(300);
  keys(times(kDown, 13) + times(kUp, 13) + std::vector<int>{kPgDn, kPgUp, kLastPage, kFirstPage});
  EXPECT_FALSE(run("TEST_LIST"));
  EXPECT_EQ(readsPerAction(), (std::vector<long>{2, 2, 14, 14, 13, 13}));
  // The scroll moved the rows: after Down on the last row the page starts one record on.
  EXPECT_EQ(turns[3].rows, slice(1, 13));
  EXPECT_EQ(turns[4].rows, slice(0, 13));
}

// Each list key is one statement: a batch from the anchor, as many rows as the move needs. The
// search typed in six characters makes one, after the last of them.
TEST_F(ListEngineTest, EveryListKeyIsOneStatement) { expectOneStatementAKey(); }

// On the server every statement is a round trip: the same keys cost the same, the read snapshot's
// start and end included.
TEST_F(ListEngineTest, EveryListKeyIsOneRoundTripOnTheServer) {
  FilesOnServer server;
  expectOneStatementAKey();
}

// A console on which another program writes while the list waits for a key.
class OtherProgramMeanwhile : public ScriptConsole {
 public:
  using ScriptConsole::ScriptConsole;
  std::function<void()> atNextKey;
  int readKey() override {
    if (atNextKey) std::exchange(atNextKey, nullptr)();
    return ScriptConsole::readKey();
  }
};

// The list waits holding nothing of the file: another KX Shell saves meanwhile, and the next key
// reads what it saved.
TEST_F(ListEngineTest, AnotherProgramWritesWhileTheListWaitsAndTheNextKeyShowsIt) {
  fill(300);
  OtherProgramMeanwhile other(clock);
  installConsole(other, clock);
  int result = -1;
  other.atNextKey = [&] {
    sqlite3* db = nullptr;
    sqlite3_open("REPORTS.DAT", &db);
    const std::string sql = "UPDATE REPORTS SET RPTIN = 901 WHERE POSITION = " + std::to_string(positionOf(order[13]));
    result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
  };
  for (int i = 0; i < 13; ++i) other.press(kDown);
  EXPECT_FALSE(run("TEST_LIST"));
  EXPECT_EQ(result, SQLITE_OK) << "the list held the file while it waited";
  EXPECT_EQ(last().rows.back(), 901);
}

TEST_F(ListEngineTest, ARowMoveScrollsTheListAreaInsteadOfRedrawingIt) {
  fill(14);
  // A mark in the bar's first column, which no row field writes: a scroll carries it up a row
  // with the rest, a redraw would leave it where it is.
  onTurn = [](int turn) {
    if (turn == 2) kx::screen().putChar(kFirstRow + 12, 11, '*');
  };
  keys(times(kDown, 13));
  EXPECT_FALSE(run("TEST_LIST"));
  EXPECT_EQ(seen().at(kFirstRow + 11, 11).ch, '*');
  EXPECT_EQ(seen().at(kFirstRow + 12, 11).ch, ' ');
  EXPECT_EQ(last().rows, slice(1, 13));
}

TEST_F(ListEngineTest, NothingReadsTheWholeFile) {
  fill(300);
  GLO.ACTION = kActionLookup;
  REPORTS.get(positionOf(order[290]));
  const long before = TEST_readCount(REPORTS);
  type("item 1");
  pause(60);
  type("zzz");
  pause(60);
  EXPECT_FALSE(run("TEST_LIST"));
  EXPECT_LE(turns[0].reads - before, 2 * kPageRows + 2);  // the lookup opening
  for (long n : readsPerAction()) EXPECT_LE(n, 2 * kPageRows + 2);
}

}  // namespace
}  // namespace kx::testing
