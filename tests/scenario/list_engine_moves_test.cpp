// The list engine's moves: a row, a page, to either end, on short and long files with keys that
// repeat; the page shown and where the bar stands after each.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/scenario/list_engine_fixture.h"

namespace kx::testing {
namespace {

struct MoveCase {
  const char* name;
  int records;
  std::vector<int> keys;
  int first;  // index in key order of the record in row 1 afterwards
  int rows;
  int bar;
};

// A case prints as its name in ctest's list and in a failure, not as a dump of its bytes.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class ListMoves : public ListEngineTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(ListMoves, ShowsTheRightPageWithTheBarOnTheRightRow) {
  const MoveCase& c = GetParam();
  fill(c.records);
  keys(c.keys);
  EXPECT_FALSE(run("TEST_LIST"));
  EXPECT_EQ(last().rows, slice(c.first, c.rows));
  EXPECT_EQ(last().bar, c.bar);
  EXPECT_EQ(last().count, c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListMoves,
    ::testing::Values(MoveCase{"ShortListDownNeverScrolls", 5, times(kDown, 8), 0, 5, 5},
                      MoveCase{"ShortListPgDnPgUpRedrawTheSamePage", 5, {kDown, kDown, kPgDn, kPgUp}, 0, 5, 3},
                      MoveCase{"ShortListLastPage", 5, {kLastPage}, 0, 5, 5},
                      MoveCase{"FullListDownOnLastRowDoesNotScroll", 13, times(kDown, 14), 0, 13, 13},
                      MoveCase{"OneMoreDownOnLastRowScrolls", 14, times(kDown, 13), 1, 13, 13},
                      MoveCase{"OneMoreUpOnFirstRowScrollsBack", 14, times(kDown, 13) + times(kUp, 13), 0, 13, 1},
                      MoveCase{"PgDnMovesByTheFiveAfterThePage", 18, {kDown, kDown, kPgDn}, 5, 13, 3},
                      MoveCase{"PgUpMovesBackByTheFiveBefore", 18, {kLastPage, kPgUp}, 0, 13, 13},
                      MoveCase{"FirstPageKeyPutsTheBarOnRow1", 18, {kLastPage, kFirstPage}, 0, 13, 1},
                      MoveCase{"HomeAndEndArePageKeysOnTheList", 18, {kEnd, kDown, kHome}, 0, 13, 1},
                      MoveCase{"PgDnThroughALongFile", 300, {kPgDn, kPgDn, kPgDn}, 39, 13, 1},
                      MoveCase{"LastPageOfALongFile", 300, {kPgDn, kLastPage}, 287, 13, 13},
                      MoveCase{"UpAtTheTopDoesNothing", 300, {kUp}, 0, 13, 1},
                      MoveCase{"DownAtTheBottomDoesNothing", 300, {kLastPage, kDown}, 287, 13, 13},
                      MoveCase{"UpFromTheMiddleScrollsOneRecord", 300, {kPgDn, kPgDn, kUp}, 25, 13, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListEngineTest, AShortListShowsItsRowsTheBarAndBlankRowsBelow) {
  fill(5);
  press(kDown);
  EXPECT_FALSE(run("TEST_LIST"));
  const Screen& s = seen();
  EXPECT_EQ(listed(s), slice(0, 5));
  for (int r = kFirstRow + 5; r < kFirstRow + kPageRows; ++r)
    EXPECT_EQ(s.row(r).substr(10, 58), std::string(58, ' ')) << "screen row " << r;
  // The bar lies on row 2 over the list's 58 columns; the other rows keep the panel's colour.
  for (int r = kFirstRow; r < kFirstRow + kPageRows; ++r) {
    Attr want = r == kFirstRow + 1 ? 0x1F : 0x70;
    EXPECT_EQ(s.at(r, 11).attr, want) << "screen row " << r;
    EXPECT_EQ(s.at(r, 68).attr, want) << "screen row " << r;
  }
  EXPECT_EQ(s.at(kFirstRow + 1, 10).attr, 0x70);
  // The cursor waits on the locator.
  EXPECT_TRUE(s.cursorVisible());
  EXPECT_EQ(s.cursorRow(), 4);
  EXPECT_EQ(s.cursorCol(), kLocatorCol);
}

TEST_F(ListEngineTest, EqualKeysAllShowInPositionOrderAndPagingNeitherLosesNorRepeats) {
  fill(300);
  // Forward a page at a time to the last page, then a row at a time back past the top.
  const int ups = 290;
  keys(times(kPgDn, 23) + times(kUp, ups));
  EXPECT_FALSE(run("TEST_LIST"));
  std::vector<int> forward = turns[2].rows;
  for (std::size_t i = 3; i < 3 + 23; ++i) {
    // A page follows on from the one before, or overlaps it where it is the last page.
    auto& rows = turns[i].rows;
    auto at = std::find(rows.begin(), rows.end(), forward.back());
    forward.insert(forward.end(), at == rows.end() ? rows.begin() : at + 1, rows.end());
  }
  EXPECT_EQ(forward, slice(0, 300));
  // Each Up on row 1 brings in the record before, until the first record stands in row 1.
  std::vector<int> backward, want;
  for (std::size_t i = 3 + 23; i < turns.size(); ++i) backward.push_back(turns[i].rows.front());
  for (int j = 1; j <= ups; ++j) want.push_back(order[std::max(0, 287 - j)]);
  EXPECT_EQ(backward, want);
}

}  // namespace
}  // namespace kx::testing
