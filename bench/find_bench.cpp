#include "bench/find_bench.h"

#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "bench/driven_console.h"
#include "bench/results.h"
#include "bench/send_list.h"
#include "bench/stores.h"
#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/terminal/cp437.h"
#include "runtime/terminal/keys.h"
#include "runtime/ui/runtime.h"

namespace kx::bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPageRows = 13;
// Each text typed so many times: the slowest keystroke is the worst of all of them.
constexpr int kRounds = 3;

long peakRssKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

double nanosecondsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

std::string line(const char* level, int size, const std::string& store, const std::vector<double>& ns) {
  std::string out = std::string("find\t") + level + "\t" + std::to_string(size) + "\t" + store;
  for (double v : ns) out += "\t" + std::to_string(static_cast<long long>(v));
  return out;
}

// The send-reports list with each text typed into its find line, Ctrl+F before it and Esc after
// (untimed); each character timed from the list taking it until it asks for the next key.
std::vector<double> engine(const std::string& dir, int size, const Store& store) {
  store.open(dir, size);
  FakeClock clock;
  DrivenConsole console(clock);
  installConsole(console, clock);
  std::vector<double> ns;
  std::vector<int> keys;
  for (int round = 0; round < kRounds; ++round)
    for (const std::string& text : findTexts()) {
      keys.push_back(kCtrlF);
      for (char c : utf8ToCp437(text)) keys.push_back(static_cast<unsigned char>(c));
      keys.push_back(kEsc);
    }
  std::size_t next = 0;
  bool timing = false;
  Clock::time_point t0;
  console.onRead = [&] {
    if (timing) t0 = Clock::now();
  };
  console.onIdle = [&](DrivenConsole& c) {
    if (timing) ns.push_back(nanosecondsSince(t0));
    if (next == keys.size()) {
      c.press(kReject);
      timing = false;
      return;
    }
    const int key = keys[next++];
    timing = isCharacter(key);
    c.press(key);
  };
  runSendReportsList();
  return ns;
}

// The floors: each text's every prefix asked of the index (where it has a query of its own for
// it) and by a scan in key order.
void floors(const std::string& dir, int size, const Store& store, std::vector<double>& index,
            std::vector<double>& scan) {
  std::unique_ptr<FloorQueries> q = store.floor(dir, size);
  std::vector<FloorRow> rows;
  for (int round = 0; round < kRounds; ++round)
    for (const std::string& text : findTexts())
      for (std::size_t n = 1; n <= text.size(); ++n) {
        if (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) continue;
        const std::string typed = text.substr(0, n);
        Clock::time_point t0 = Clock::now();
        if (q->found(typed, kPageRows, rows)) index.push_back(nanosecondsSince(t0));
        t0 = Clock::now();
        q->scanned(typed, kPageRows, rows);
        scan.push_back(nanosecondsSince(t0));
      }
}

// ---- What the index costs: its size in the file, and what it adds to a save it must follow.

constexpr int kSaves = 100;  // of each kind, with the index and without it

double cpuNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// The pages of the index (its full-text tables, its order of ranks and their keys) and of the
// whole file, in bytes.
std::pair<double, double> indexAndFileBytes(const std::string& file) {
  sqlite3* db = nullptr;
  sqlite3_stmt* s = nullptr;
  std::pair<double, double> bytes{-1, -1};
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db,
                         "SELECT sum(pgsize) FILTER (WHERE name LIKE 'REPORTS\\_FIND%' ESCAPE '\\' OR name LIKE "
                         "'sqlite\\_autoindex\\_REPORTS\\_FIND%' ESCAPE '\\'), sum(pgsize) FROM dbstat",
                         -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    bytes = {sqlite3_column_double(s, 0), sqlite3_column_double(s, 1)};
  sqlite3_finalize(s);
  sqlite3_close_v2(db);
  return bytes;
}

void dropIndexTriggers(const std::string& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::vector<std::string> drops;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT name FROM sqlite_schema WHERE type = 'trigger' AND name LIKE '%\\_FIND\\_%' ESCAPE '\\'",
                     -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW)
    drops.push_back(std::string("DROP TRIGGER ") + reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  for (const std::string& d : drops)
    if (sqlite3_exec(db, d.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("drop the find index's triggers: ") + sqlite3_errmsg(db));
  sqlite3_close_v2(db);
  if (drops.empty()) throw std::runtime_error("the catalogue has no find index");
}

void checked(const char* what) {
  if (!clip(errorText()).empty()) throw std::runtime_error(std::string(what) + ": " + errorText());
}

// Saves through the file service, as a form makes them: a description changed (its texts and its
// place in key order both move), a report added, the same report deleted. Each timed on the
// clock and in the process's CPU time, which leaves out the wait for the disk's sync.
void timeSaves(int size, const std::string& level, std::int32_t firstNumber, Results& out) {
  std::map<std::string, std::vector<double>> ns;
  std::uint64_t next = 0x2545F4914F6CDD1DULL;
  auto timed = [&](const std::string& what, const auto& save) {
    const Clock::time_point t0 = Clock::now();
    const double cpu0 = cpuNanoseconds();
    save();
    ns[what + "_cpu"].push_back(cpuNanoseconds() - cpu0);
    ns[what].push_back(nanosecondsSince(t0));
  };
  for (int i = 0; i < kSaves; ++i) {
    next = next * 6364136223846793005ULL + 1442695040888963407ULL;
    REPORTS.get(std::int32_t(1 + (next >> 33) % std::uint64_t(size)));
    checked("read a report");
    std::string descr = REP.DESCR.clip();
    descr = descr.empty() ? "Warehouse" : descr.substr(0, descr.size() - 1) + (descr.back() == 'Q' ? 'R' : 'Q');
    timed("change", [&] {
      REP.DESCR = descr;
      REPORTS.change();
    });
    checked("change a report");
    timed("add", [&] {
      REP.RPTIN = firstNumber + i;
      REP.DESCR = "Warehouse Stock Count Added " + std::to_string(i);
      REPORTS.add();
    });
    checked("add a report");
    timed("remove", [&] { REPORTS.remove(); });
    checked("delete a report");
  }
  for (const auto& [what, v] : ns) {
    std::string l = "find_save\t" + what + "\t" + std::to_string(size) + "\tsqlite\t" + level;
    for (double x : v) l += "\t" + std::to_string(static_cast<long long>(x));
    out.line(l);
  }
}

// On a copy of the catalogue, the same saves with the index and with its triggers dropped (on
// another connection, as an outside tool would: the store follows the schema's change).
void indexCost(const std::string& dir, int size, Results& out) {
  namespace fs = std::filesystem;
  const fs::path from = fs::path(dir) / std::to_string(size), copy = fs::path(dir) / "findcost";
  const auto [index, file] = indexAndFileBytes((from / REPORTS.name()).string());
  out.line("find_size\t" + std::to_string(size) + "\tsqlite\t" + std::to_string(static_cast<long long>(index)) + "\t" +
           std::to_string(static_cast<long long>(file)));
  REPORTS.close();
  ROZODI.close();
  fs::remove_all(copy);
  fs::create_directories(copy);
  for (const std::string& f : {REPORTS.name(), std::string("ROZODI.DAT")}) fs::copy_file(from / f, copy / f);
  storeNamed("sqlite").open(copy.string(), size);
  timeSaves(size, "index", 1000000 + 1, out);
  dropIndexTriggers((copy / REPORTS.name()).string());
  timeSaves(size, "none", 1000000 + 1 + kSaves, out);
  REPORTS.close();
  ROZODI.close();
  fs::current_path(dir);
  fs::remove_all(copy);
}

}  // namespace

const std::vector<std::string>& findTexts() {
  // Words of every kind in the benchmarks' catalogues: at the start of many descriptions (and so
  // all in one stretch of the key), inside many, in the instructions alone, in a few, nowhere.
  static const std::vector<std::string> texts = {"warehouse",  "summary",     "green-bar", "branch 123", "fy1990",
                                                 "daily cash", "cr\u00e9dit", "qzx",       "by region",  "the"};
  return texts;
}

void findFigures(const std::string& dir, const std::string& results, const std::vector<int>& sizes) {
  Results out(results);
  if (!out.ok()) throw std::runtime_error("cannot write " + results);
  // KX_BENCH_FIND_STORES="pg" times one store alone, KX_BENCH_FIND_FLOORS=no leaves out the
  // floors (the server's scan floor takes seconds a keystroke at a million reports).
  const char* only = std::getenv("KX_BENCH_FIND_STORES");
  const char* floorsToo = std::getenv("KX_BENCH_FIND_FLOORS");
  for (const Store& store : stores())
    for (int size : sizes) {
      if (only && (" " + std::string(only) + " ").find(" " + store.name + " ") == std::string::npos) continue;
      const std::string catalogue = dir + "/" + std::to_string(size);
      const long before = peakRssKiB();
      out.line(line("kx", size, store.name, engine(catalogue, size, store)));
      out.line("find_rss\t" + std::to_string(size) + "\t" + store.name + "\t" + std::to_string(before) + "\t" +
               std::to_string(peakRssKiB()));
      if (floorsToo && std::string(floorsToo) == "no") continue;
      std::vector<double> index, scan;
      floors(catalogue, size, store, index, scan);
      out.line(line("index", size, store.name, index));
      out.line(line("scan", size, store.name, scan));
    }
}

void findIndexCost(const std::string& dir, const std::string& results, const std::vector<int>& sizes) {
  Results out(results);
  if (!out.ok()) throw std::runtime_error("cannot write " + results);
  for (int size : sizes) indexCost(dir, size, out);
}

}  // namespace kx::bench
