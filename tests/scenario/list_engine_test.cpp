// The list engine, run as a small list over REPORTS with a locator and a stand-in form. At every
// wait a hook notes what the list holds and shows, and how many records and statements it took.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <utility>

#include "data/globals.h"
#include "data/instruction_number.h"
#include "data/reports.h"
#include "lists/list_engine.h"
#include "runtime/files/data_file_testing.h"
#include "runtime/ui/procedures.h"
#include "tests/testing/catalogue.h"
#include "tests/testing/pg_database.h"
#include "tests/testing/scenario.h"

namespace kx::testing {
namespace {

// 74 columns centred: window column c is screen column c + 3. The list area is window rows 8 to
// 20, columns 8 to 65; the description stands at column 9, the number at 60.
// clang-format off
const WindowDesc kWindow{
    .rows = 25, .cols = 74, .colour = 0x1F, .help = "TEST",
    .elements = {
        Paint{6, 7, 20, 68, 0x70},
        Label{4, 9, "Locate:"},
        Sentinel{4, 67},
        Sentinel{4, 67},
        ListBox{8, 8, 13, 58},
    }};
// clang-format on
constexpr int kPageRows = 13;
constexpr int kFirstRow = 8;    // screen row of list row 1
constexpr int kNumberCol = 63;  // screen column of the number
constexpr int kLocatorCol = 20;

struct ReportEntry {
  Text<50> DESCR;
  std::int32_t RPTIN;
};
ReportEntry entryFromRecord() { return {REP.DESCR, REP.RPTIN}; }
void keyFromEntry(const ReportEntry& e) { REP.DESCR = e.DESCR.str(); }
void rowFromEntry(const ReportEntry& e, const ListRow& row) {
  row.show(9, e.DESCR.str());
  row.show(60, instructionNumber(e.RPTIN));
}

// What the list showed at one wait.
struct Turn {
  long reads;
  long statements;  // run by the file's store so far
  int count;
  int bar;
  std::vector<int> rows;  // instruction numbers, row 1 first, up to the first blank row
  std::string locator;
  long time;  // the time of day, in hundredths
};

struct FormCall {
  int action;
  std::int32_t number;
  std::int32_t position;  // the file's current record when the form was called
  std::string description;
};

std::vector<int> listed(const Screen& s) {
  std::vector<int> numbers;
  for (int r = kFirstRow; r < kFirstRow + kPageRows; ++r) {
    std::string cell = clip(s.row(r).substr(kNumberCol - 1, 5));
    if (cell.find_first_not_of(' ') == std::string::npos) break;
    numbers.push_back(std::stoi(cell));
  }
  return numbers;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<int> times(int key, int n) { return std::vector<int>(n, key); }
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ListEngineTest : public Scenario {
 protected:
  ListEngineTest() {
    desc.window = &kWindow;
    desc.file = &REPORTS;
    desc.key = ReportsRecord::BY_DESCR;
    desc.pageRows = kPageRows;
    desc.entry = entryOps(entryFromRecord, keyFromEntry, rowFromEntry);
    desc.locator = Locator{4, 17, REP.DESCR};
    desc.form = "UPD_REPORTS";
    desc.newRecordPreset = [] { REP.RPTIN = 999; };
    desc.beforeWait = [this](ListEngine& e) {
      // Between operations the page never holds more than a page.
      EXPECT_LE(e.pageCount(), kPageRows);
      turns.push_back({TEST_readCount(REPORTS), TEST_statementCount(REPORTS), e.pageCount(), e.highlightRow(),
                       listed(kx::screen()), kx::screen().row(4).substr(kLocatorCol - 1, 50), timeOfDay()});
      if (onTurn) onTurn(static_cast<int>(turns.size()) - 1);
    };
    registerProcedure("TEST_LIST", [this] { ListEngine(desc).run(); });
    registerProcedure("UPD_REPORTS", [this] {
      forms.push_back({GLO.ACTION, REP.RPTIN, REPORTS.position(), REP.DESCR.clip()});
      if (form) form();
    });
  }

  void fill(int n) {
    reports = sampleReports(n);
    positions = makeReports(reports);
    order = keyOrder(reports);
  }
  // Instruction numbers of `count` records in key order from index `first`.
  std::vector<int> slice(int first, int count) const {
    return std::vector<int>(order.begin() + first, order.begin() + first + count);
  }
  int indexOf(int number) const {
    return static_cast<int>(std::find(order.begin(), order.end(), number) - order.begin());
  }
  std::int32_t positionOf(int number) const {
    for (std::size_t i = 0; i < reports.size(); ++i)
      if (reports[i].number == number) return positions[i];
    return 0;
  }
  // Index in key order of the first record whose description is at or after `text`.
  int firstAtOrAfter(const std::string& text) const {
    for (std::size_t i = 0; i < order.size(); ++i)
      for (const Report& r : reports)
        if (r.number == order[i] && lower(r.description) >= lower(text)) return static_cast<int>(i);
    return static_cast<int>(order.size());
  }
  void keys(const std::vector<int>& ks) {
    for (int k : ks) press(k);
  }
  // Records read by the action after each wait on the list field (the waits of fields 1 and 2
  // come first and read nothing).
  std::vector<long> readsPerAction() const {
    std::vector<long> d;
    for (std::size_t i = 3; i < turns.size(); ++i) d.push_back(turns[i].reads - turns[i - 1].reads);
    return d;
  }
  // The same in statements of the file's store.
  std::vector<long> statementsPerAction() const {
    std::vector<long> d;
    for (std::size_t i = 3; i < turns.size(); ++i) d.push_back(turns[i].statements - turns[i - 1].statements);
    return d;
  }
  // Moves of every kind, and a search typed in six characters that makes one statement after the
  // last of them: each key is one statement, a batch from the anchor, as many rows as it needs.
  void expectOneStatementAKey() {
    fill(300);
    const long before = TEST_statementCount(REPORTS);
    type("item 2");
    pause(60);
    keys(times(kDown, 13) + times(kUp, 13) + std::vector<int>{kPgDn, kPgUp, kLastPage, kFirstPage});
    EXPECT_FALSE(run("TEST_LIST"));
    EXPECT_EQ(turns[0].statements - before, 1);  // the first page
    EXPECT_EQ(statementsPerAction(), (std::vector<long>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(readsPerAction(), (std::vector<long>{0, 0, 0, 0, 0, 14, 2, 2, 14, 14, 13, 13}));
  }
  // Another program deletes a record once the list waits for its first key.
  void removeWhenTheListWaits(int number) {
    onTurn = [this, number](int turn) {
      if (turn != 2) return;
      REPORTS.get(positionOf(number));
      REPORTS.remove();
    };
  }
  const Turn& last() const { return turns.back(); }
  const Screen& seen() const { return console.frames().back(); }

  ListDesc desc;
  std::vector<Turn> turns;
  std::function<void(int)> onTurn;
  std::vector<FormCall> forms;
  std::function<void()> form;
  std::vector<Report> reports;
  std::vector<std::int32_t> positions;
  std::vector<std::int32_t> order;
};

// ---- Moves and pages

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
    ::testing::Values(
        MoveCase{"ShortListDownNeverScrolls", 5, times(kDown, 8), 0, 5, 5},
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

// ---- What it reads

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

// ---- The locator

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

INSTANTIATE_TEST_SUITE_P(
    Cases, ListLocator,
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

INSTANTIATE_TEST_SUITE_P(Cases, LocatorPause,
                         ::testing::Values(PauseCase{0, 1}, PauseCase{50, 1}, PauseCase{51, 6}),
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

// ---- Lookup mode

TEST_F(ListEngineTest, LookupOpensOnTheCurrentRecordAndEnterPicksTheHighlightedOne) {
  fill(300);
  GLO.ACTION = kActionLookup;
  REPORTS.get(positionOf(order[100]));
  keys({kDown, kDown, kEnter});
  EXPECT_TRUE(run("TEST_LIST"));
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
  EXPECT_EQ(GLO.ACTION, kActionLookup);
}

// ---- The form

TEST_F(ListEngineTest, EmptyFileOpensTheAddFormAtOnceAndLeavingItEndsTheList) {
  fill(0);
  EXPECT_TRUE(run("TEST_LIST"));  // no key read at all
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].action, kActionAdd);
  EXPECT_EQ(forms[0].number, 999);  // the preset ran
  EXPECT_EQ(forms[0].position, 0);
  EXPECT_EQ(GLO.ACTION, kActionNone);
}

TEST_F(ListEngineTest, EmptyFileAddShowsTheNewRecordAloneInRow1) {
  fill(0);
  form = [] {
    REP.DESCR = "Sales";
    REPORTS.add();
    GLO.ACTION = kActionNone;
  };
  EXPECT_FALSE(run("TEST_LIST"));
  EXPECT_EQ(last().rows, std::vector<int>{999});
  EXPECT_EQ(last().bar, 1);
}

TEST_F(ListEngineTest, InsAddsAndThePageOpensOnTheNewRecord) {
  struct Case {
    std::string description;
    int first, bar;  // -1: the new record's place
  };
  for (const Case& c : {Case{"Item 150a", -1, 1}, Case{"zzz", 288, 13}}) {
    SCOPED_TRACE(c.description);
    REPORTS.close();
    std::filesystem::remove("REPORTS.DAT");
    fill(300);
    turns.clear();
    form = [&] {
      REP.DESCR = c.description;
      REPORTS.add();
      GLO.ACTION = kActionNone;
    };
    press(kIns);
    EXPECT_FALSE(run("TEST_LIST"));
    reports.push_back({c.description, 999});
    order = keyOrder(reports);
    int first = c.first < 0 ? indexOf(999) : c.first;
    EXPECT_EQ(last().rows, slice(first, 13));
    EXPECT_EQ(last().bar, c.bar);
    EXPECT_EQ(last().rows[last().bar - 1], 999);
  }
}

TEST_F(ListEngineTest, AFormThatWritesNothingLeavesThePageAsItWas) {
  fill(30);
  keys({kDown, kDown, kEnter, kIns, kDel});
  EXPECT_FALSE(run("TEST_LIST"));
  ASSERT_EQ(forms.size(), 3u);
  EXPECT_EQ(forms[0].action, kActionChange);
  EXPECT_EQ(forms[0].number, order[2]);
  EXPECT_EQ(forms[0].position, positionOf(order[2]));
  EXPECT_EQ(forms[1].action, kActionAdd);
  EXPECT_EQ(forms[1].position, 0);
  EXPECT_EQ(forms[1].description, "");
  EXPECT_EQ(forms[2].action, kActionDelete);
  EXPECT_EQ(forms[2].number, order[2]);
  // Only the highlighted record was read each time; the page and the bar stayed.
  EXPECT_EQ(readsPerAction(), (std::vector<long>{1, 0, 1}));
  EXPECT_EQ(last().rows, slice(0, 13));
  EXPECT_EQ(last().bar, 3);
}

TEST_F(ListEngineTest, EnterAndAChangeRebuildThePageAtTheRecordsNewPlace) {
  fill(300);
  form = [] {
    REP.DESCR = "Item 250x";
    REPORTS.change();
    GLO.ACTION = kActionNone;
  };
  keys({kDown, kEnter});
  EXPECT_FALSE(run("TEST_LIST"));
  int changed = order[1];
  reports[std::find_if(reports.begin(), reports.end(), [&](const Report& r) { return r.number == changed; }) -
          reports.begin()]
      .description = "Item 250x";
  // Positions stay, so key order is description then the original adding order.
  order = keyOrder(reports);
  EXPECT_EQ(last().rows, slice(indexOf(changed), 13));
  EXPECT_EQ(last().bar, 1);
}

TEST_F(ListEngineTest, DelAndADeleteRedrawFromTheFirstEntryAndKeepTheBarRow) {
  fill(300);
  form = [] {
    REPORTS.remove();
    GLO.ACTION = kActionNone;
  };
  keys({kPgDn, kDown, kDown, kDel, kUp, kUp, kDel});
  EXPECT_FALSE(run("TEST_LIST"));
  std::vector<int> left = slice(0, 300);
  left.erase(left.begin() + 15);
  EXPECT_EQ(turns[4].rows, std::vector<int>(left.begin() + 13, left.begin() + 26));
  EXPECT_EQ(turns[4].bar, 3);
  // Row 1 deleted: the page starts at the record after it.
  left.erase(left.begin() + 13);
  EXPECT_EQ(last().rows, std::vector<int>(left.begin() + 13, left.begin() + 26));
  EXPECT_EQ(last().bar, 1);
}

TEST_F(ListEngineTest, AfterADeleteOnAShortListTheBarMovesToTheLastFilledRow) {
  fill(13);
  form = [] {
    if (GLO.ACTION != kActionDelete) return;
    REPORTS.remove();
    GLO.ACTION = kActionNone;
  };
  keys(times(kDown, 12) + std::vector<int>{kDel, kEnter});
  EXPECT_FALSE(run("TEST_LIST"));
  EXPECT_EQ(last().rows, slice(0, 12));
  EXPECT_EQ(last().bar, 12);
  // Enter acts on the record the bar now stands on.
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[1].action, kActionChange);
  EXPECT_EQ(forms[1].number, order[11]);
  const Screen& s = seen();
  EXPECT_EQ(s.at(kFirstRow + 11, 11).attr, 0x1F);
  EXPECT_EQ(s.at(kFirstRow + 12, 11).attr, 0x70);
}

// ---- Records that vanish behind the list's back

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

// ---- Leaving

TEST_F(ListEngineTest, RejectAndEscEndTheListWithTheModeAsOnEntry) {
  fill(20);
  for (int way : {kReject, kEsc}) {
    SCOPED_TRACE(way);
    turns.clear();
    GLO.ACTION = kActionNone;
    type("it");
    press(kIns);  // the form writes nothing and answers 1
    press(way);
    EXPECT_TRUE(run("TEST_LIST"));
    EXPECT_EQ(GLO.ACTION, kActionNone);
    EXPECT_TRUE(console.exhausted());
  }
}

}  // namespace
}  // namespace kx::testing
