// The list engine with records that another program deletes or adds behind its back: no form is
// called on a record that is gone, and no move skips or repeats a record.
#include <vector>

#include "data/globals.h"
#include "data/reports.h"
#include "tests/scenario/list_engine_fixture.h"

namespace kx::testing {
namespace {

TEST_F(ListEngineTest, AHighlightedRecordThatIsGoneCallsNoFormAndTheListMovesOn) {
  fill(300);
  removeWhenTheListWaits(order[2]);
  keys({kDown, kDown, kDel, kEnter});
  EXPECT_FALSE(run("TEST_LIST"));
  EXPECT_TRUE(forms.empty());
  // Del did nothing; Enter rebuilt the page at the record after the vanished one.
  EXPECT_EQ(turns[3].rows, slice(0, 13));
  EXPECT_EQ(last().rows, slice(3, 13));
  EXPECT_EQ(last().bar, 1);
}

TEST_F(ListEngineTest, ARowMoveFromAVanishedEdgeRecordSkipsNothing) {
  fill(300);
  removeWhenTheListWaits(order[12]);
  keys(times(kDown, 13));
  EXPECT_FALSE(run("TEST_LIST"));
  // The page as read still shows the vanished record; the one after it comes in below.
  std::vector<int> want = slice(1, 12);
  want.push_back(order[13]);
  EXPECT_EQ(last().rows, want);
}

TEST_F(ListEngineTest, DownOnAShortPageTakesARecordAddedMeanwhileIntoTheNextRow) {
  fill(5);
  onTurn = [](int turn) {
    if (turn != 2) return;
    REPORTS.clear();
    REP.DESCR = "zzz";
    REP.RPTIN = 500;
    REPORTS.add();
  };
  keys(times(kDown, 5));
  EXPECT_FALSE(run("TEST_LIST"));
  std::vector<int> want = slice(0, 5);
  want.push_back(500);
  EXPECT_EQ(last().rows, want);
  EXPECT_EQ(last().bar, 6);
}

TEST_F(ListEngineTest, LookupEnterOnARecordThatIsGonePicksNothing) {
  fill(30);
  GLO.ACTION = kActionLookup;
  REPORTS.get(positionOf(order[0]));
  removeWhenTheListWaits(order[1]);
  keys({kDown, kEnter, kEnter});
  EXPECT_TRUE(run("TEST_LIST"));
  // The first Enter found nothing and put the page on the record after; the second picked that.
  EXPECT_EQ(turns.size(), 4u);
  EXPECT_EQ(turns[3].rows, slice(2, 13));
  EXPECT_EQ(REP.RPTIN, order[2]);
  EXPECT_EQ(GLO.ACTION, kActionNone);
}

}  // namespace
}  // namespace kx::testing
