// The list engine in lookup mode: it opens on the current record, or at the key in the buffer, and
// Enter picks the highlighted one.
#include "data/globals.h"
#include "data/reports.h"
#include "tests/scenario/list_engine_fixture.h"

namespace kx::testing {
namespace {

TEST_F(ListEngineTest, LookupOpensOnTheCurrentRecordAndEnterPicksTheHighlightedOne) {
  fill(300);
  GLO.ACTION = kActionLookup;
  REPORTS.get(positionOf(order[100]));
  keys({kDown, kDown, kEnter});
  // True here means the list ended by itself: in lookup mode Enter picks and leaves, where
  // otherwise it would open the form and wait for more keys.
  EXPECT_TRUE(run("TEST_LIST"));
  // Turn 0 is noted before any key is read, so it shows the opening page; the two Downs then take
  // the bar from index 100 to 102.
  EXPECT_EQ(turns[0].rows, slice(100, 13));
  EXPECT_EQ(turns[0].bar, 1);
  EXPECT_EQ(GLO.ACTION, kActionNone);
  EXPECT_EQ(REP.RPTIN, order[102]);
  EXPECT_EQ(REPORTS.position(), positionOf(order[102]));
  EXPECT_TRUE(forms.empty());
}

TEST_F(ListEngineTest, LookupNearTheEndShowsTheLastPageWithTheBarOnTheRecord) {
  fill(300);
  GLO.ACTION = kActionLookup;
  REPORTS.get(positionOf(order[295]));
  press(kEnter);
  EXPECT_TRUE(run("TEST_LIST"));
  // The last full page starts at 300 - 13 = 287, so index 295 stands in row 295 - 287 + 1 = 9.
  EXPECT_EQ(turns[0].rows, slice(287, 13));
  EXPECT_EQ(turns[0].bar, 9);
  EXPECT_EQ(REP.RPTIN, order[295]);
}

TEST_F(ListEngineTest, LookupWithoutACurrentRecordOpensAtTheKeyInTheBuffer) {
  fill(300);
  GLO.ACTION = kActionLookup;
  REPORTS.get(0);
  REP.DESCR = "item 15";
  press(kEnter);
  EXPECT_TRUE(run("TEST_LIST"));
  EXPECT_EQ(turns[0].rows, slice(firstAtOrAfter("item 15"), 13));
  EXPECT_EQ(REP.RPTIN, order[firstAtOrAfter("item 15")]);
}

TEST_F(ListEngineTest, LookupAcceptKeyOpensTheFormInChangeModeAndRejectKeepsTheMode) {
  fill(20);
  GLO.ACTION = kActionLookup;
  REPORTS.get(positionOf(order[0]));
  keys({kDown, kAccept, kReject});
  EXPECT_TRUE(run("TEST_LIST"));
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].action, kActionChange);
  EXPECT_EQ(forms[0].number, order[1]);
  // The form was called in change mode, yet Reject leaves lookup mode as on entry; a pick would
  // leave kActionNone.
  EXPECT_EQ(GLO.ACTION, kActionLookup);
}

}  // namespace
}  // namespace kx::testing
