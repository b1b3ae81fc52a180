// The list engine's locator: typed text brings the first record at or after it, one search after
// the typing pause; any other key blanks it and acts at once, however soon after the typing.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "data/globals.h"
#include "tests/scenario/list_engine_fixture.h"

namespace kx::testing {
namespace {

struct LocateCase {
  const char* name;
  std::string typed;
  int first;  // -1: the first record at or after the typed text
  int bar;
};

void PrintTo(const LocateCase& c, std::ostream* os) { *os << '"' << c.typed << '"'; }

class ListLocator : public ListEngineTest, public ::testing::WithParamInterface<LocateCase> {};

TEST_P(ListLocator, BringsTheFirstRecordAtOrAfterTheText) {
  const LocateCase& c = GetParam();
  fill(300);
  type(c.typed);
  EXPECT_FALSE(run("TEST_LIST"));
  int first = c.first < 0 ? firstAtOrAfter(c.typed) : c.first;
  EXPECT_EQ(last().rows, slice(first, 13));
  EXPECT_EQ(last().bar, c.bar);
  EXPECT_EQ(clip(last().locator), c.typed);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListLocator,
                         ::testing::Values(LocateCase{"FromTheMiddle", "Item 15", -1, 1},
                                           LocateCase{"WithoutRegardToCase", "iTEM 2", -1, 1},
                                           LocateCase{"AmongTheLast12ShowsTheLastPage", "item 295", 287, 9},
                                           LocateCase{"GreaterThanEveryKeyShowsTheLastRecord", "zzz", 287, 13}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListEngineTest, FiftyCharactersFillTheLocatorAndMoreAreDropped) {
  fill(20);
  type(std::string(52, 'x'));
  EXPECT_FALSE(run("TEST_LIST"));
  EXPECT_EQ(last().locator, std::string(50, 'x'));
  EXPECT_EQ(seen().cursorCol(), kLocatorCol + 50);
  EXPECT_EQ(last().rows, slice(7, 13));
  EXPECT_EQ(last().bar, 13);
}

TEST_F(ListEngineTest, BackspaceShortensTheTextAndOnAnEmptyLocatorDoesNothing) {
  fill(300);
  press(kBackspace);
  pause(60);
  type("item 2x");
  pause(60);
  press(kBackspace);
  pause(60);
  EXPECT_FALSE(run("TEST_LIST"));
  std::vector<long> reads = readsPerAction();
  EXPECT_EQ(reads.front(), 0);  // no search
  EXPECT_EQ(turns[3].rows, slice(0, 13));
  EXPECT_EQ(clip(turns[3].locator), "");
  EXPECT_EQ(clip(last().locator), "item 2");
  EXPECT_EQ(last().rows, slice(firstAtOrAfter("item 2"), 13));
  EXPECT_EQ(seen().cursorCol(), kLocatorCol + 6);
}

struct PauseCase {
  long pauseBetween;
  int searches;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.pauseBetween << " hundredths apart"; }

class LocatorPause : public ListEngineTest, public ::testing::WithParamInterface<PauseCase> {};

// Characters less than the pause apart make one search, after the last of them.
TEST_P(LocatorPause, CharactersWithinThePauseMakeOneSearch) {
  fill(300);
  for (char ch : std::string("item 2")) {
    press(static_cast<unsigned char>(ch));
    pause(GetParam().pauseBetween);
  }
  EXPECT_FALSE(run("TEST_LIST"));
  std::vector<long> reads = readsPerAction();
  EXPECT_EQ(std::count_if(reads.begin(), reads.end(), [](long n) { return n > 0; }), GetParam().searches);
  EXPECT_EQ(last().rows, slice(firstAtOrAfter("item 2"), 13));
}

INSTANTIATE_TEST_SUITE_P(Cases, LocatorPause, ::testing::Values(PauseCase{0, 1}, PauseCase{50, 1}, PauseCase{51, 6}),
                         [](const auto& info) { return std::to_string(info.param.pauseBetween) + "HundredthsApart"; });

TEST_F(ListEngineTest, AnyOtherKeyBlanksTheLocatorAndActsAtOnceEvenWithTypingRightBehindIt) {
  fill(300);
  type("item 1");
  press(kPgDn);  // right behind the typing: the search is made first, then the page moves on
  press(kPgDn);  // followed at once by typing: it acts all the same
  type("item 2");
  EXPECT_FALSE(run("TEST_LIST"));
  // Turns 0 to 2 are the waits of fields 1 and 2 and the first on the list; then one a key.
  const int found = firstAtOrAfter("item 1");
  EXPECT_EQ(turns[8].rows, slice(found, 13));
  EXPECT_EQ(turns[9].rows, slice(found + 13, 13));
  EXPECT_EQ(clip(turns[9].locator), "");
  EXPECT_EQ(turns[10].rows, slice(found + 26, 13));
  // Not one hundredth waited: only characters and Backspace start the pause.
  EXPECT_EQ(turns[10].time, turns[2].time);
  EXPECT_EQ(last().rows, slice(firstAtOrAfter("item 2"), 13));
}

struct RightAfterTyping {
  const char* name;
  int key;
  int action;  // what the form is called for
};

void PrintTo(const RightAfterTyping& c, std::ostream* os) { *os << c.name; }

class KeyRightAfterTyping : public ListEngineTest, public ::testing::WithParamInterface<RightAfterTyping> {};

// A key that opens the form, pressed before the typing pause is over, is neither lost nor delayed:
// the search for what was typed comes first, and the form opens on its page.
TEST_P(KeyRightAfterTyping, IsActedOnAfterTheSearch) {
  fill(300);
  std::vector<int> pageAtForm;
  form = [&] { pageAtForm = listed(kx::screen()); };
  type("item 2");
  press(GetParam().key);
  type("x");
  EXPECT_FALSE(run("TEST_LIST"));
  const int found = firstAtOrAfter("item 2");
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].action, GetParam().action);
  EXPECT_EQ(pageAtForm, slice(found, 13));
  if (GetParam().action != kActionAdd) {
    EXPECT_EQ(forms[0].number, order[found]);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyRightAfterTyping,
                         ::testing::Values(RightAfterTyping{"Ins", kIns, kActionAdd},
                                           RightAfterTyping{"Enter", kEnter, kActionChange},
                                           RightAfterTyping{"Del", kDel, kActionDelete}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListEngineTest, TheBarStaysInViewWhileTheTypingPauseRuns) {
  fill(300);
  press(kDown);
  type("it");
  EXPECT_FALSE(run("TEST_LIST"));
  // Every screen shown while the locator held the first character, before any search: the bar on
  // row 2, where Down put it.
  int seenTyping = 0;
  for (const Screen& s : console.frames()) {
    if (clip(s.row(4).substr(kLocatorCol - 1, 50)) != "i") continue;
    ++seenTyping;
    EXPECT_EQ(s.at(kFirstRow + 1, 11).attr, 0x1F);
    EXPECT_EQ(s.at(kFirstRow + 1, 68).attr, 0x1F);
  }
  EXPECT_GT(seenTyping, 0);
}

}  // namespace
}  // namespace kx::testing
