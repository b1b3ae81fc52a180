/*
 * Runs a list engine over REPORTS in a small test window and logs what it does, so that tests can
 * count the cost of each key. Before each wait for input the engine calls beforeWait, which
 * appends the counters and the visible page to `turns` and then calls the test's onTurn hook.
 * Calls to the form are logged in `forms` in the same way. fill() must come before the lookups by
 * report number, which search the arrays it sets.
 */
#include "tests/scenario/list_engine_fixture.h"

#include <algorithm>
#include <cctype>

#include "data/globals.h"
#include "data/instruction_number.h"
#include "data/reports.h"
#include "runtime/files/data_file_testing.h"
#include "runtime/ui/procedures.h"

namespace kx::testing {

namespace {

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

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 127 can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::vector<int> listed(const Screen& s) {
  std::vector<int> numbers;
  for (int r = kFirstRow; r < kFirstRow + kPageRows; ++r) {
    std::string cell = clip(s.row(r).substr(kNumberCol - 1, 5));
    // The first blank number cell ends the page; without this stop, std::stoi would throw on it.
    if (cell.find_first_not_of(' ') == std::string::npos) break;
    numbers.push_back(std::stoi(cell));
  }
  return numbers;
}

ListEngineTest::ListEngineTest() {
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
    // The turn is logged first, so the hook gets the index of an entry that already exists, and
    // whatever it changes shows from the next turn on.
    if (onTurn) onTurn(static_cast<int>(turns.size()) - 1);
  };
  registerProcedure("TEST_LIST", [this] { ListEngine(desc).run(); });
  registerProcedure("UPD_REPORTS", [this] {
    // Logged before the test's own form runs, so the entry holds the record as the list handed it
    // over.
    forms.push_back({GLO.ACTION, REP.RPTIN, REPORTS.position(), REP.DESCR.clip()});
    if (form) form();
  });
}

void ListEngineTest::fill(int n) {
  reports = sampleReports(n);
  positions = makeReports(reports);
  order = keyOrder(reports);
}

int ListEngineTest::indexOf(int number) const {
  return static_cast<int>(std::find(order.begin(), order.end(), number) - order.begin());
}

std::int32_t ListEngineTest::positionOf(int number) const {
  for (std::size_t i = 0; i < reports.size(); ++i)
    if (reports[i].number == number) return positions[i];
  return 0;
}

// Compares without regard to case and walks in key order; when no description qualifies, the
// result is the number of reports, one past the last index.
int ListEngineTest::firstAtOrAfter(const std::string& text) const {
  for (std::size_t i = 0; i < order.size(); ++i)
    for (const Report& r : reports)
      if (r.number == order[i] && lower(r.description) >= lower(text)) return static_cast<int>(i);
  return static_cast<int>(order.size());
}

std::vector<long> ListEngineTest::readsPerAction() const {
  std::vector<long> d;
  // Starts at turn 3, so the first three turns only serve as a baseline. Read totals of 13, 13,
  // 13, 27 give {14}, and three turns or fewer give an empty result.
  for (std::size_t i = 3; i < turns.size(); ++i) d.push_back(turns[i].reads - turns[i - 1].reads);
  return d;
}

std::vector<long> ListEngineTest::statementsPerAction() const {
  std::vector<long> d;
  for (std::size_t i = 3; i < turns.size(); ++i) d.push_back(turns[i].statements - turns[i - 1].statements);
  return d;
}

void ListEngineTest::expectOneStatementAKey() {
  fill(300);
  // Taken after fill(), so that the statements that made the 300 reports are not counted against
  // the first page.
  const long before = TEST_statementCount(REPORTS);
  type("item 2");
  pause(60);
  keys(times(kDown, 13) + times(kUp, 13) + std::vector<int>{kPgDn, kPgUp, kLastPage, kFirstPage});
  EXPECT_FALSE(run("TEST_LIST"));
  EXPECT_EQ(turns[0].statements - before, 1);  // the first page
  EXPECT_EQ(statementsPerAction(), (std::vector<long>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(readsPerAction(), (std::vector<long>{0, 0, 0, 0, 0, 14, 2, 2, 14, 14, 13, 13}));
}

void ListEngineTest::removeWhenTheListWaits(int number) {
  onTurn = [this, number](int turn) {
    // Acts in the third wait, after that turn was logged, so the reads and statements of this
    // removal count in the first entry of the per-action results.
    if (turn != 2) return;
    REPORTS.get(positionOf(number));
    REPORTS.remove();
  };
}

}  // namespace kx::testing
