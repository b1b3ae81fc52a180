#include "bench/list_bench.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <tuple>

#include "bench/catalogue.h"
#include "bench/driven_console.h"
#include "bench/operations.h"
#include "bench/send_list.h"
#include "bench/stores.h"
#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/files/data_file_testing.h"
#include "runtime/terminal/keys.h"
#include "runtime/ui/runtime.h"
#include "shell/open_files.h"

namespace kx::bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPageRows = 13;
constexpr double kHintShare = 0.25;  // what every list gives its key

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string gCatalogues;

fs::path folder(int size) { return fs::path(gCatalogues) / std::to_string(size); }

void check(const std::string& what) {
  if (!clip(errorText()).empty()) throw std::runtime_error(what + ": " + errorText());
}

// The data files of one catalogue, open through the file service on one store, as KX Shell has
// them after start-up. Switching catalogues closes the files and opens the others.
int gOpenSize = -1;
const Store* gOpenStore = nullptr;
void useCatalogue(int size, const Store& store) {
  if (gOpenSize == size && gOpenStore == &store && REPORTS.isOpen() && ROZODI.isOpen()) return;
  store.open(folder(size).string(), size);
  gOpenSize = size;
  gOpenStore = &store;
}

// Statements per operation of the engine level, by (operation id, size, store): the last run's.
std::map<std::tuple<std::string, int, std::string>, double> gStatements;

// ---- The file-service level: the engine's page routines, with the same calls in the same
// order, on a page of plain entries and with no window.

class ServiceList {
 public:
  ServiceList() { REPORTS.keyHint(ReportsRecord::BY_DESCR, kHintShare); }
  ~ServiceList() {
    REPORTS.releaseHint();
    REPORTS.readAhead(1);
  }

  void firstPage() {
    REPORTS.readAhead(kPageReadAhead);
    page_.clear();
    REPORTS.clearLow();
    REPORTS.setToStart(kKey);
    for (int i = 0; i < kPageRows; ++i)
      if (!takeNext()) break;
    REPORTS.clear();
  }
  void lastPage() {
    REPORTS.readAhead(kPageReadAhead);
    page_.clear();
    REPORTS.clearHigh();
    REPORTS.setToStart(kKey);
    for (int i = 0; i < kPageRows; ++i)
      if (!takePrevious()) break;
    REPORTS.clear();
  }
  void down() {
    REPORTS.readAhead(kRowReadAhead);
    anchor(page_.back(), true);
    takeNext();
  }
  void up() {
    REPORTS.readAhead(kRowReadAhead);
    anchor(page_.front(), false);
    takePrevious();
  }
  void pageDown() {
    REPORTS.readAhead(kPageReadAhead);
    anchor(page_.back(), true);
    for (int i = 0; i < kPageRows; ++i)
      if (!takeNext()) break;
    REPORTS.clear();
  }
  void pageUp() {
    REPORTS.readAhead(kPageReadAhead);
    anchor(page_.front(), false);
    for (int i = 0; i < kPageRows; ++i)
      if (!takePrevious()) break;
    REPORTS.clear();
  }
  void search(const std::string& text) {
    REPORTS.readAhead(kPageReadAhead);
    REP.DESCR = text;
    REPORTS.setToKey(kKey);
    REPORTS.next(fields_);
    if (!ok() && REPORTS.atEnd()) {
      REPORTS.setToStart(kKey);
      REPORTS.previous(fields_);
    }
    REPORTS.stepBack();
    page_.clear();
    for (int i = 0; i < kPageRows; ++i)
      if (!takeNext()) return lastPage();
    REPORTS.clear();
  }
  std::size_t size() const { return page_.size(); }

 private:
  struct Entry {
    std::int32_t position;
    Text<50> descr;
    std::int32_t rptin;
  };
  static constexpr KeyId kKey = ReportsRecord::BY_DESCR;
  // What the engine gives the file: a page and its anchor, or the anchor and one row.
  static constexpr int kPageReadAhead = kPageRows + 1;
  static constexpr int kRowReadAhead = 2;

  static bool ok() { return clip(errorText()).empty(); }
  void anchor(const Entry& e, bool ahead) {
    REP.DESCR = e.descr;
    REPORTS.setToKey(kKey, e.position);
    ahead ? REPORTS.next(fields_) : REPORTS.previous(fields_);
    if (ok() && REPORTS.position() != e.position) REPORTS.stepBack();
  }
  bool takeNext() {
    if (REPORTS.atEnd()) return false;
    REPORTS.next(fields_);
    if (!ok()) return false;
    page_.push_back(Entry{REPORTS.position(), REP.DESCR, REP.RPTIN});
    if (static_cast<int>(page_.size()) > kPageRows) page_.pop_front();
    return true;
  }
  bool takePrevious() {
    if (REPORTS.atBeginning()) return false;
    REPORTS.previous(fields_);
    if (!ok()) return false;
    page_.push_front(Entry{REPORTS.position(), REP.DESCR, REP.RPTIN});
    if (static_cast<int>(page_.size()) > kPageRows) page_.pop_back();
    return true;
  }

  // The fields an entry takes, as the reports lists name them: the engine's reads ask for no more.
  const FieldSet fields_ = REPORTS.fieldsAt({REP.DESCR, &REP.RPTIN});
  std::deque<Entry> page_;
};

// ---- What a walk is, at every level

bool isLocate(Op op) { return op == Op::Locate1 || op == Op::Locate10; }

const std::vector<std::string>& texts(Op op) {
  static const std::vector<std::string> one = locatorTexts(1), ten = locatorTexts(10);
  return op == Op::Locate1 ? one : ten;
}

// How many steps a walk takes before it starts again, so that every timed step really moves.
long walkLength(Op op, int size) {
  switch (op) {
    case Op::Down:
    case Op::Up: return std::max(1, size - 2 * kPageRows);
    case Op::PageDown:
    case Op::PageUp: return std::max(1, (size - 2 * kPageRows) / kPageRows);
    default: return LONG_MAX;
  }
}

bool startsAtEnd(Op op) { return op == Op::Up || op == Op::PageUp; }

template <class List>
void startWalk(List& list, Op op) {
  startsAtEnd(op) ? list.lastPage() : list.firstPage();
}

template <class List>
void stepOnce(List& list, Op op, long n) {
  switch (op) {
    case Op::Down: list.down(); break;
    case Op::Up: list.up(); break;
    case Op::PageDown: list.pageDown(); break;
    case Op::PageUp: list.pageUp(); break;
    case Op::FirstPage: list.firstPage(); break;
    case Op::LastPage: list.lastPage(); break;
    case Op::Locate1:
    case Op::Locate10: list.search(texts(op)[n % texts(op).size()]); break;
  }
}

// `around`, when given, is called with true before each step and false after it, inside the time.
template <class List>
void walk(benchmark::State& state, List& list, Op op, int size, const std::function<void(bool)>& around = {}) {
  const long length = walkLength(op, size);
  long done = 0, n = 0;
  startWalk(list, op);
  for (auto _ : state) {
    if (done == length) {
      startWalk(list, op);
      done = 0;
    }
    const Clock::time_point t0 = Clock::now();
    if (around) around(true);
    stepOnce(list, op, n++);
    if (around) around(false);
    state.SetIterationTime(secondsSince(t0));
    ++done;
  }
}

void serviceBench(benchmark::State& state, Op op, int size, const Store& store) {
  useCatalogue(size, store);
  ServiceList list;
  // Each step ends as a key of the list does: the wait that follows ends the read snapshot.
  walk(state, list, op, size, [](bool begin) {
    if (!begin) REPORTS.endReadSnapshot();
  });
}

void floorBench(benchmark::State& state, Op op, int size, const Store& store) {
  FloorList list(store.floor(folder(size).string(), size));
  walk(state, list, op, size);
}

// ---- The engine level: the send-reports list itself, on the script console, fed key by key.
// An iteration is the time from the list taking its key (of typed characters, the last: the ones
// before it only fill the locator) until it asks for the next one: the whole loop turn, with the
// typing pause (free on the fake clock), the search and the page drawn into the screen.

std::vector<int> startKeys(Op op) {
  std::vector<int> keys;
  switch (op) {
    case Op::Down:
      keys.push_back(kFirstPage);
      keys.insert(keys.end(), kPageRows - 1, kDown);  // the bar onto the last row
      break;
    case Op::Up:
      keys.push_back(kLastPage);
      keys.insert(keys.end(), kPageRows - 1, kUp);  // the bar onto the first row
      break;
    case Op::PageDown: keys.push_back(kFirstPage); break;
    case Op::PageUp: keys.push_back(kLastPage); break;
    default: break;
  }
  return keys;
}

std::vector<int> stepKeys(Op op, long n) {
  switch (op) {
    case Op::Down: return {kDown};
    case Op::Up: return {kUp};
    case Op::PageDown: return {kPgDn};
    case Op::PageUp: return {kPgUp};
    case Op::FirstPage: return {kFirstPage};
    case Op::LastPage: return {kLastPage};
    case Op::Locate1:
    case Op::Locate10: {
      const std::string& t = texts(op)[n % texts(op).size()];
      return std::vector<int>(t.begin(), t.end());
    }
  }
  return {};
}

void engineBench(benchmark::State& state, const OpInfo& info, int size, const Store& store) {
  const Op op = info.op;
  useCatalogue(size, store);
  FakeClock clock;
  DrivenConsole console(clock);
  installConsole(console, clock);

  const long length = walkLength(op, size);
  long done = 0, n = 0, statements = 0, steps = 0, statementsBefore = 0;
  std::size_t unread = 0;  // keys of the step the list has still to take
  bool begun = false, timing = false;
  Clock::time_point t0;
  console.onRead = [&] {
    if (unread > 0 && --unread == 0) t0 = Clock::now();
  };
  console.onIdle = [&](DrivenConsole& c) {
    if (timing) {
      state.SetIterationTime(secondsSince(t0));
      timing = false;
      statements += TEST_statementCount(REPORTS) - statementsBefore;
      ++steps;
      ++done;
      if (isLocate(op)) {
        c.press(kTab);  // any other key blanks the locator; untimed
        return;
      }
    }
    if (!begun || done == length) {
      begun = true;
      done = 0;
      std::vector<int> keys = startKeys(op);
      if (!keys.empty()) {
        c.pressAll(keys);
        return;
      }
    }
    if (!state.KeepRunning()) {
      c.press(kReject);
      return;
    }
    const std::vector<int> keys = stepKeys(op, n++);
    c.pressAll(keys);
    unread = keys.size();
    timing = true;
    statementsBefore = TEST_statementCount(REPORTS);
  };
  runSendReportsList();
  if (steps > 0) gStatements[{info.id, size, store.name}] = double(statements) / double(steps);
}

// ---- Start-up on each store: both data files opened from closed, as G_OPENFILES does at
// start-up (on a server the connection made again too), with its round trips. The key rebuild
// stands on SQLite's files and is measured there.

const Store& sqliteStore() { return storeNamed("sqlite"); }

void startupKx(benchmark::State& state, int size, const Store& store) {
  useCatalogue(size, store);
  FakeClock clock;
  DrivenConsole console(clock);
  installConsole(console, clock);
  long starts = 0, trips = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    REPORTS.close();
    ROZODI.close();
    const long before = TEST_statementCount(REPORTS) + TEST_statementCount(ROZODI);
    const Clock::time_point t0 = Clock::now();
    G_OPENFILES();
    state.SetIterationTime(secondsSince(t0));
    if (!REPORTS.isOpen() || !ROZODI.isOpen()) state.SkipWithError("a file did not open");
    trips += TEST_statementCount(REPORTS) + TEST_statementCount(ROZODI) - before;
    ++starts;
  }
  // The files' statements are not round trips: only a server's are shown.
  if (starts > 0 && store.database) gStatements[{"startup", size, store.name}] = double(trips) / double(starts);
}

// What opening stands on: the connection, the first read (where SQLite reads the schema), the
// schema check, the prepared record read, and the journal and sync settings.
sqlite3* rawOpen(const std::string& file, const std::string& recordRead) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) throw std::runtime_error("no " + file);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open " + file);
  sqlite3_busy_timeout(db, 2000);
  sqlite3_extended_result_codes(db, 1);
  for (const char* sql :
       {"PRAGMA application_id", "SELECT type, name, sql FROM sqlite_schema WHERE type IN ('table', 'index')"}) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db, recordRead.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  sqlite3_finalize(s);
  sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
  return db;
}

void startupServerFloor(benchmark::State& state, int size, const Store& store) {
  const std::string conninfo = store.database(size);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    const Clock::time_point t0 = Clock::now();
    pgStartFloor(conninfo);
    state.SetIterationTime(secondsSince(t0));
  }
}

void startupFloor(benchmark::State& state, int size) {
  const std::string reports = (folder(size) / REPORTS.name()).string();
  const std::string devices = (folder(size) / ROZODI.name()).string();
  const std::string readReport =
      "SELECT r.POSITION, r.DESCR, r.RPT_PATH, r.RPT_DEF, r.DAT_PATH, r.DATA_DEF, r.RPTIN, m.MEMO "
      "FROM REPORTS r LEFT JOIN INSTRUCT m ON m.POSITION = r.POSITION WHERE r.POSITION = ?";
  const std::string readDevice = "SELECT r.POSITION, r.PORT, r.PORTDES, r.PORTORD FROM ROZODI r WHERE r.POSITION = ?";
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    const Clock::time_point t0 = Clock::now();
    sqlite3* a = rawOpen(reports, readReport);
    sqlite3* b = rawOpen(devices, readDevice);
    state.SetIterationTime(secondsSince(t0));
    sqlite3_close_v2(a);
    sqlite3_close_v2(b);
  }
}

// ---- The key rebuild, on a copy of the catalogue, so the cached one stays as it was made.

constexpr const char* kScratch = "rebuild";

fs::path rebuildCopy(int size) {
  fs::path copy = fs::path(gCatalogues) / kScratch;
  static int copied = -1;
  if (copied != size) {
    REPORTS.close();
    ROZODI.close();
    gOpenSize = -1;
    fs::remove_all(copy);
    fs::create_directories(copy);
    fs::copy_file(folder(size) / REPORTS.name(), copy / REPORTS.name());
    copied = size;
  }
  return copy;
}

void rebuildKx(benchmark::State& state, int size) {
  const fs::path copy = rebuildCopy(size);
  fs::current_path(copy);
  gOpenSize = -1;
  // The copy's file, whichever store the benchmark before this one opened: a file still open
  // keeps its store, so it is closed first.
  REPORTS.close();
  keepDataFilesOn("");
  REPORTS.open();
  check("open the copy of REPORTS.DAT");
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    const Clock::time_point t0 = Clock::now();
    REPORTS.buildKeys();
    state.SetIterationTime(secondsSince(t0));
    if (!clip(errorText()).empty()) state.SkipWithError(errorText().c_str());
  }
  REPORTS.close();
}

void rebuildFloor(benchmark::State& state, int size) {
  const fs::path copy = rebuildCopy(size);
  sqlite3* db = nullptr;
  sqlite3_open_v2((copy / REPORTS.name()).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    const Clock::time_point t0 = Clock::now();
    int rc = sqlite3_exec(db, "REINDEX REPORTS", nullptr, nullptr, nullptr);
    state.SetIterationTime(secondsSince(t0));
    if (rc != SQLITE_OK) state.SkipWithError(sqlite3_errmsg(db));
  }
  sqlite3_close_v2(db);
}

std::string name(const std::string& id, int size, const std::string& store, const std::string& level) {
  return id + "/" + std::to_string(size) + "/" + store + "/" + level;
}

}  // namespace

void removeScratch(const std::string& catalogues) {
  REPORTS.close();
  fs::remove_all(fs::path(catalogues) / kScratch);
}

void registerBenchmarks(const std::string& catalogues, const std::vector<int>& sizes) {
  gCatalogues = fs::absolute(catalogues).string();
  auto timed = [](benchmark::internal::Benchmark* b) { return b->UseManualTime()->Unit(benchmark::kMicrosecond); };
  for (const Store& store : stores())
    for (int size : sizes)
      for (const OpInfo& op : listOperations()) {
        const Store* st = &store;
        timed(benchmark::RegisterBenchmark(name(op.id, size, store.name, kLevelKx).c_str(),
                                           [op, size, st](benchmark::State& s) { engineBench(s, op, size, *st); }));
        timed(benchmark::RegisterBenchmark(name(op.id, size, store.name, kLevelService).c_str(),
                                           [op, size, st](benchmark::State& s) { serviceBench(s, op.op, size, *st); }));
        timed(benchmark::RegisterBenchmark(name(op.id, size, store.name, kLevelFloor).c_str(),
                                           [op, size, st](benchmark::State& s) { floorBench(s, op.op, size, *st); }));
      }
  const std::string sqlite = sqliteStore().name;
  std::vector<int> withEmpty = {0};
  withEmpty.insert(withEmpty.end(), sizes.begin(), sizes.end());
  for (const Store& store : stores())
    for (int size : withEmpty) {
      const Store* st = &store;
      timed(benchmark::RegisterBenchmark(name("startup", size, store.name, kLevelKx).c_str(),
                                         [size, st](benchmark::State& s) { startupKx(s, size, *st); }));
      timed(benchmark::RegisterBenchmark(name("startup", size, store.name, kLevelFloor).c_str(),
                                         [size, st](benchmark::State& s) {
                                           if (st->database)
                                             startupServerFloor(s, size, *st);
                                           else
                                             startupFloor(s, size);
                                         }));
    }
  // Seconds each at a million reports: three are enough for a median.
  for (int size : sizes) {
    timed(benchmark::RegisterBenchmark(name("rebuild", size, sqlite, kLevelKx).c_str(), [size](benchmark::State& s) {
      rebuildKx(s, size);
    }))->Repetitions(3);
    timed(benchmark::RegisterBenchmark(name("rebuild", size, sqlite, kLevelFloor).c_str(), [size](benchmark::State& s) {
      rebuildFloor(s, size);
    }))->Repetitions(3);
  }
}

void writeStatementCounts(Results& out) {
  for (const auto& [key, perOperation] : gStatements) {
    const auto& [id, size, store] = key;
    char value[32];
    std::snprintf(value, sizeof value, "%.2f", perOperation);
    out.line("statements\t" + id + "\t" + std::to_string(size) + "\t" + store + "\t" + value);
  }
}

}  // namespace kx::bench
