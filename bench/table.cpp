/*
 * Turns the results file of a benchmark run into a table for people or into tab-separated lines.
 * read() sorts each line by its first word into the maps of Data, and both printers work from
 * those alone. For the plain table, the parts that judge something also leave their worst figures
 * in a Goals per store, so goalsPart has to run after them. A missing figure is mostly carried as
 * -1, which ratioOf passes on and the formatters print as a dash.
 */
#include "bench/table.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "bench/operations.h"

namespace kx::bench {

namespace {

// The goals of the list operations, judged at kGoalSize reports (at the largest size of a run
// that has not that one).
constexpr double kRatioGoal = 1.5;     // KX Shell / floor
constexpr double kStatementsGoal = 2;  // statements of the store per list key
// As a ratio, so 1.10 allows a tenth more time than at the base size.
constexpr double kGrowthGoal = 1.10;   // KX Shell at kGoalSize / at kGrowthBase
constexpr double kRssGoalMiB = 8;      // peak RSS of the whole walk, above the walk at kGrowthBase
constexpr int kGoalSize = 1000000, kGrowthBase = 1000;

// A default Rss stands for a walk that was not measured: the -1 in each field prints as a dash.
struct Rss {
  double kib = -1, sqliteKib = -1, seconds = -1;
};

// The maps are ordered by key, and the printers rely on it: picking one id and one store out of a
// map gives its sizes in ascending order, with no sorting of their own.
struct Data {
  std::map<std::tuple<std::string, int, std::string, std::string>, double> ns;  // (id, size, store, level)
  std::map<std::tuple<std::string, int, std::string>, double> statements;       // (id, size, store)
  std::map<std::pair<int, std::string>, int> depth;                             // (size, store)
  std::map<std::tuple<int, std::string, std::string>, Rss> rss;                 // (size, store, level)
  std::map<std::string, double> bytes;
  int bytesSize = 0;  // of the catalogue the bytes were counted on
  // The raw samples, one per key typed, not a summary; medians and percentiles are taken when
  // printing.
  std::map<std::tuple<std::string, int, std::string>, std::vector<double>> e2e;  // (id, size, store)
  std::map<std::tuple<std::string, int, std::string>, std::vector<double>> e2eFloor;
  struct Saves {
    double count = 0, seconds = 0, slowest = 0;
  };
  std::map<std::pair<int, std::string>, Saves> saves, fastSaves;                  // (size, store)
  std::map<std::tuple<std::string, int, std::string>, std::vector<double>> find;  // (level, size, store)
  std::map<std::pair<int, std::string>, std::pair<double, double>> findRss;       // KiB before, after
  std::map<int, std::pair<double, double>> findSize;  // the find index's bytes and the file's, by size
  std::map<std::tuple<std::string, int, std::string>, std::vector<double>> findSave;  // (what, size, level)
  std::set<int> sizes;                                                                // of the list operations
  std::vector<std::string> stores;                                                    // in the order they came
};

// Keeps the order of first appearance, which is the order of the table. Only the time, e2e,
// e2e_floor and find lines call this, so a store known from other lines alone gets no rows in the
// parts that go through d.stores.
void noteStore(Data& d, const std::string& store) {
  if (std::find(d.stores.begin(), d.stores.end(), store) == d.stores.end()) d.stores.push_back(store);
}

// Reads one record per line, fields separated by white space. Lines of an unknown kind are passed
// over, and a file that cannot be opened gives an empty Data. For single figures a later line with
// the same key replaces the earlier one, while lists of samples grow.
Data read(const std::string& file) {
  Data d;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string kind, id, store, level;
    int size = 0;
    f >> kind;
    if (kind == "time") {
      double ns;
      if (f >> id >> size >> store >> level >> ns) {
        d.ns[{id, size, store, level}] = ns;
        noteStore(d, store);
      }
    } else if (kind == "statements") {
      double n;
      if (f >> id >> size >> store >> n) d.statements[{id, size, store}] = n;
    } else if (kind == "depth") {
      int depth;
      if (f >> size >> store >> depth) {
        // A depth of 0 means it could not be told, so it is left out and shows as a dash. The size
        // is noted all the same: these lines are the only source of d.sizes, and without them the
        // list operations have no rows.
        if (depth > 0) d.depth[{size, store}] = depth;
        d.sizes.insert(size);
      }
    } else if (kind == "rss") {
      Rss r;
      if (f >> size >> store >> level >> r.kib >> r.sqliteKib >> r.seconds) d.rss[{size, store, level}] = r;
    } else if (kind == "bytes") {
      double n;
      if (f >> d.bytesSize >> id >> n) d.bytes[id] = n;
    } else if (kind == "e2e" || kind == "e2e_floor") {
      if (f >> id >> size >> store) {
        std::vector<double>& v = (kind == "e2e" ? d.e2e : d.e2eFloor)[{id, size, store}];
        // Takes numbers until the line ends or something else comes, so a line may hold any number
        // of samples. A second line with the same key adds to the first. No samples at all leaves
        // an empty vector, for which percentile gives -1.
        for (double ns; f >> ns;) v.push_back(ns);
        noteStore(d, store);
      }
    } else if (kind == "find") {
      if (f >> level >> size >> store) {
        std::vector<double>& v = d.find[{level, size, store}];
        for (double ns; f >> ns;) v.push_back(ns);
        noteStore(d, store);
      }
    } else if (kind == "find_rss") {
      double before, after;
      if (f >> size >> store >> before >> after) d.findRss[{size, store}] = {before, after};
    } else if (kind == "find_size") {
      double index, file;
      // The store is read to get past it but is not part of the key, so the last line for a size
      // counts.
      if (f >> size >> store >> index >> file) d.findSize[size] = {index, file};
    } else if (kind == "find_save") {
      // Here the level tells a save with the index from one without it ("index" and "none" in
      // findCostPart). The store is read and dropped.
      if (f >> id >> size >> store >> level) {
        std::vector<double>& v = d.findSave[{id, size, level}];
        for (double ns; f >> ns;) v.push_back(ns);
      }
    } else if (kind == "saves" || kind == "saves_fast") {
      Data::Saves v;
      if (f >> size >> store >> v.count >> v.seconds >> v.slowest)
        (kind == "saves" ? d.saves : d.fastSaves)[{size, store}] = v;
    }
  }
  return d;
}

// The format must take exactly one double. Text beyond 63 characters is cut off.
std::string fmt(const char* format, double v) {
  char b[64];
  std::snprintf(b, sizeof b, format, v);
  return b;
}

// Takes nanoseconds and picks the unit by size: 5234 gives "5.2 us", 1500000 gives "1.50 ms",
// 2500000000 gives "2.50 s". Callers that hold seconds multiply by 1e9 first.
std::string time(double ns) {
  if (ns < 0) return "-";
  if (ns < 1e6) return fmt("%.1f us", ns / 1e3);
  if (ns < 1e9) return fmt("%.2f ms", ns / 1e6);
  return fmt("%.2f s", ns / 1e9);
}

std::string reports(int n) {
  if (n == 0) return "empty";
  const std::string digits = std::to_string(n);
  std::string s;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits is left. For 1000000, seven digits, that
    // is at i = 1 and i = 4, giving "1,000,000".
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

// A zero is treated like a missing figure, which also keeps the division from a zero divisor. The
// -1 it then returns is below every goal, so it does not count as a miss.
double ratioOf(double a, double b) { return a > 0 && b > 0 ? a / b : -1; }
std::string shown(double r) { return r < 0 ? "-" : fmt("%.2f", r); }

double get(const Data& d, const std::string& id, int size, const std::string& store, const char* level) {
  auto it = d.ns.find({id, size, store, level});
  return it == d.ns.end() ? -1 : it->second;
}

double statementsOf(const Data& d, const std::string& id, int size, const std::string& store) {
  auto it = d.statements.find({id, size, store});
  return it == d.statements.end() ? -1 : it->second;
}

double e2eFloorOf(const Data& d, const std::tuple<std::string, int, std::string>& key);

// Takes its own copy of the samples, so sorting leaves the caller's order alone. The result is
// always one of the samples, without averaging: of ten, p = 0.5 gives 4.5 + 0.5 = index 5, the
// sixth smallest, and p = 0.9 gives 8.1 + 0.5, cut to index 8, the ninth. With p = 1 it is the
// slowest.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  // p is never negative, so adding a half rounds to the nearest.
  return v[std::min(v.size() - 1,
                    std::size_t(p * double(v.size() - 1) + 0.5))];  // NOLINT(bugprone-incorrect-roundings)
}

// Describes the machine the table is printed on, from Linux's /proc. Where that cannot be read the
// CPU stays unknown and the memory shows as 0.0 GiB.
std::string machine() {
  std::string cpu = "an unknown CPU";
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);)
    if (line.rfind("model name", 0) == 0) {
      // The value follows the colon and one space. All cores repeat the line, so the first is
      // enough.
      cpu = line.substr(line.find(':') + 2);
      break;
    }
  long memory = 0;
  std::ifstream meminfo("/proc/meminfo");
  // The figure is in KiB and atol skips the blanks before it. Dividing by 1024 twice gives GiB:
  // 16777216 becomes 16.0.
  for (std::string line; std::getline(meminfo, line);)
    if (line.rfind("MemTotal:", 0) == 0) memory = std::atol(line.c_str() + 9);
  char day[16];
  std::time_t now = std::time(nullptr);
  std::strftime(day, sizeof day, "%Y-%m-%d", std::localtime(&now));
  return std::string(day) + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores of " + cpu + ", " +
         fmt("%.1f GiB of memory", double(memory) / (1024 * 1024)) + ", SQLite " + sqlite3_libversion();
}

// The size the goals are judged at: a million where the run has it, else its largest.
int goalSize(const Data& d) {
  // An empty set has no last element to take, so it falls back to the million too.
  if (d.sizes.count(kGoalSize) || d.sizes.empty()) return kGoalSize;
  return *d.sizes.rbegin();
}

// Row moves have a goal line of their own, apart from the page moves and the locator.
bool isRowMove(const OpInfo& op) { return op.op == Op::Down || op.op == Op::Up; }

// The e2e figures, in the order of the table.
struct E2eInfo {
  const char* id;
  const char* label;
};
// Both printers go through this list, so an end-to-end id in the results that is not here is not
// printed in either form.
const std::vector<E2eInfo>& e2eFigures() {
  static const std::vector<E2eInfo> figures = {
      {"e2e_start", "exec to the drawn main menu"},
      {"e2e_bar", "bar move (Down within the page)"},
      {"e2e_scroll", "one-row scroll (Down at the last row)"},
      {"e2e_pgdn", "PgDn"},
      {"e2e_locate", "locator search, 10 characters and Tab"},
      {"e2e_locate_waited", "locator search, the pause waited out"},
      {"e2e_typing_pause", "of it the typing pause"},
      {"e2e_pgdn_saving", "PgDn while another process saves"},
      {"e2e_pgdn_saving_fast", "PgDn while another saves at full speed"},
      {"e2e_fresh", "another's save to the page redrawn"},
  };
  return figures;
}

// The median of a figure's floor, -1 when it has none.
double e2eFloorOf(const Data& d, const std::tuple<std::string, int, std::string>& key) {
  auto it = d.e2eFloor.find(key);
  return it == d.e2eFloor.end() ? -1 : percentile(it->second, 0.5);
}

// ---- The plain table

void listRow(const std::string& op, const std::string& size, const std::string& store, const std::string& depth,
             const std::string& kx, const std::string& service, const std::string& floor, const std::string& r,
             const std::string& growth, const std::string& floorGrowth, const std::string& statements,
             const std::string& goal) {
  // The headings go through the same function as the rows, which is why every column comes as text
  // and the two stay aligned.
  std::printf("%-31s %9s %-6s %5s %10s %10s %10s %6s %6s %6s %5s  %s\n", op.c_str(), size.c_str(), store.c_str(),
              depth.c_str(), kx.c_str(), service.c_str(), floor.c_str(), r.c_str(), growth.c_str(), floorGrowth.c_str(),
              statements.c_str(), goal.c_str());
}

void pairRow(const std::string& op, const std::string& size, const std::string& store, const std::string& kx,
             const std::string& floor, const std::string& r, const std::string& note = "") {
  std::printf("%-38s %9s %-6s %12s %12s %6s  %s\n", op.c_str(), size.c_str(), store.c_str(), kx.c_str(), floor.c_str(),
              r.c_str(), note.c_str());
}

// Keeps the largest value seen and where it came from. A missing figure (-1) does not replace the
// starting -1, and of equal values the first stays, so taking the same figure twice changes
// nothing.
struct Worst {
  double value = -1;
  std::string what;
  void take(double v, const std::string& w) {
    if (v > value) {
      value = v;
      what = w;
    }
  }
};

// Filled by several parts and read by goalsPart, which leaves out a goal that has no figure. The
// memory differences are optional rather than -1 because a real difference can be negative.
struct Goals {
  Worst pageRatio, rowRatio, statements, growth;
  std::optional<double> rssAbove;  // MiB
  std::map<int, double> find;      // the slowest keystroke of find anywhere, ms, by size
  std::optional<double> findRssAbove;
  Worst e2eRatio;
  Worst startRatio, startTrips;  // on a server: against the files' start, and before the menu
  std::optional<double> busyP90, busySlowestMs;
};

using GoalsByStore = std::map<std::string, Goals>;

// Prints one row for each store, operation and size, and at the judged size also records the
// ratio, statements and growth in that store's goals. It is the wall time of KX Shell that is
// judged; the service column is only shown.
void listOperationsPart(const Data& d, int judged, GoalsByStore& goals) {
  std::printf(
      "\nlist operations on the send-reports list; floor: the least work of the store that gives the same screen\n");
  listRow("operation", "reports", "store", "depth", "KX Shell", "service", "floor", "ratio", "growth", "floor", "stmts",
          "goal");
  // The second line of the heading: it completes the second "floor" to "floor growth".
  listRow("", "", "", "", "", "", "", "", "", "growth", "", "");
  for (const std::string& store : d.stores)
    for (const OpInfo& op : listOperations()) {
      std::string label = op.label;
      for (int size : d.sizes) {
        const double kx = get(d, op.id, size, store, kLevelKx), floor = get(d, op.id, size, store, kLevelFloor);
        const double base = get(d, op.id, kGrowthBase, store, kLevelKx);
        const double floorBase = get(d, op.id, kGrowthBase, store, kLevelFloor);
        const double statements = statementsOf(d, op.id, size, store);
        const double r = ratioOf(kx, floor);
        // The base size is not compared with itself. If the base was not measured, ratioOf gives
        // -1 and the column shows a dash.
        const double growth = size == kGrowthBase ? -1 : ratioOf(kx, base);
        std::string goal;
        // Without a ratio there is no verdict, and the goal column stays empty instead of saying
        // "ok".
        if (size == judged && r > 0) {
          Goals& g = goals[store];
          (isRowMove(op) ? g.rowRatio : g.pageRatio).take(r, op.label);
          if (statements >= 0) g.statements.take(statements, op.label);
          if (growth > 0) g.growth.take(growth, op.label);
          // Collects the name of each goal missed: a ratio of 1.6, a growth of 1.2 and 2
          // statements give "RATIO GROWTH", since a figure equal to its goal still meets it. A
          // missing growth or statement count is -1 and adds nothing.
          for (const auto& [missed, name] :
               {std::pair{r > kRatioGoal, "RATIO"}, std::pair{growth > kGrowthGoal, "GROWTH"},
                std::pair{statements > kStatementsGoal, "STATEMENTS"}})
            if (missed) goal += (goal.empty() ? "" : " ") + std::string(name);
          if (goal.empty()) goal = "ok";
        }
        listRow(label, reports(size), store,
                d.depth.count({size, store}) ? std::to_string(d.depth.at({size, store})) : "-", time(kx),
                time(get(d, op.id, size, store, kLevelService)), time(floor), shown(r), shown(growth),
                shown(size == kGrowthBase ? -1 : ratioOf(floor, floorBase)),
                statements < 0 ? "-" : fmt("%.2f", statements), goal);
        // The label stands only on the first row of its group; the other parts do the same.
        label.clear();
      }
    }
}

// Start-up and the key rebuild: KX Shell and its floor at each size that has them.
void pairsPart(const Data& d, const char* title, const char* id, const char* label, const std::set<int>& sizes) {
  std::printf("\n%s\n", title);
  for (const std::string& store : d.stores) {
    std::string l = label;
    for (int size : sizes) {
      const double kx = get(d, id, size, store, kLevelKx), floor = get(d, id, size, store, kLevelFloor);
      // Sizes with neither figure are skipped here. With only one of them the row is printed and
      // the ratio is a dash.
      if (kx < 0 && floor < 0) continue;
      const double trips = statementsOf(d, id, size, store);
      pairRow(l, reports(size), store, time(kx), time(floor), shown(ratioOf(kx, floor)),
              trips < 0 ? "" : fmt("%.1f round trips", trips));
      l.clear();
    }
  }
}

// Prints three figures of the same walks, one block each, and records how far the peak RSS at the
// judged size is above the walk at kGrowthBase.
void memoryPart(const Data& d, int judged, GoalsByStore& goals) {
  std::printf("\nmemory, paging through the whole list with PgDn; floor: the same walk on the floor\n");
  pairRow("figure", "reports", "store", "KX Shell", "floor", "ratio", "above the walk over 1,000");
  auto mib = [](double kib) { return kib < 0 ? std::string("-") : fmt("%.1f MiB", kib / 1024); };
  for (const std::string& store : d.stores) {
    auto rssOf = [&](int size, const char* level) {
      auto it = d.rss.find({size, store, level});
      return it == d.rss.end() ? Rss{} : it->second;
    };
    // The sizes come from the walks themselves, as a run need not have walked every size of the
    // list operations.
    std::set<int> walked;
    for (const auto& [key, r] : d.rss)
      if (std::get<1>(key) == store) walked.insert(std::get<0>(key));
    // A pointer to the member lets one loop print all three figures; isTime tells seconds from
    // KiB.
    struct Line {
      const char* label;
      double Rss::*field;
      bool isTime;
    };
    for (const Line& l : {Line{"peak RSS of the process", &Rss::kib, false},
                          Line{"of it SQLite's peak (cache and heap)", &Rss::sqliteKib, false},
                          Line{"time of the whole walk", &Rss::seconds, true}}) {
      // A store whose rows are in another process has no SQLite of its own to show.
      if (l.field == &Rss::sqliteKib && !walked.empty() && rssOf(*walked.begin(), kLevelKx).sqliteKib < 0) continue;
      std::string label = l.label;
      for (int size : walked) {
        const double kx = rssOf(size, kLevelKx).*l.field, floor = rssOf(size, kLevelFloor).*l.field;
        const double base = rssOf(kGrowthBase, kLevelKx).*l.field;
        // Seconds become nanoseconds for time(), with a missing value kept as -1.
        auto show = [&](double v) { return l.isTime ? time(v < 0 ? -1 : v * 1e9) : mib(v); };
        std::string above;
        // A difference in KiB shown in MiB with its sign: 20480 against 15360 gives "+5.0 MiB". It
        // stays empty for the base size itself, so a run judged at that size gets no memory goal.
        if (!l.isTime && size != kGrowthBase && kx >= 0 && base >= 0) above = fmt("%+.1f MiB", (kx - base) / 1024);
        if (l.field == &Rss::kib && size == judged && !above.empty()) goals[store].rssAbove = (kx - base) / 1024;
        pairRow(label, reports(size), store, show(kx), show(floor), shown(ratioOf(kx, floor)), above);
        label.clear();
      }
    }
  }
}

// The bytes do not depend on the store, so its column is a dash. Each ratio is against the bytes
// of one drawn row: 1200 against 100 would show 12.00.
void bytesPart(const Data& d) {
  std::printf("\nbytes the curses console writes (xterm-256color); floor: one list row drawn\n");
  auto bytes = [&](const std::string& what) {
    auto it = d.bytes.find(what);
    return it == d.bytes.end() ? -1.0 : it->second;
  };
  auto b = [](double n) { return n < 0 ? std::string("-") : fmt("%.0f B", n); };
  const double oneRow = bytes("row");
  for (const auto& [what, text] :
       std::vector<std::pair<std::string, std::string>>{{"scroll", "one-row scroll (Down at the last row)"},
                                                        {"page", "page move (PgDn)"},
                                                        {"bar", "bar move (Down within the page)"},
                                                        {"screen", "the whole list window, first drawn"}})
    pairRow(text, reports(d.bytesSize), "-", b(bytes(what)), b(oneRow), shown(ratioOf(bytes(what), oneRow)));
}

void endToEndPart(const Data& d) {
  std::printf(
      "\nend to end: kxshell on a pseudo-terminal (xterm-256color, 80 x 25), from the key typed to the last byte\n"
      "of the screen it must show; floor: the same bytes from a program that does nothing but answer\n");
  std::printf("%-38s %9s %-6s %10s %10s %10s %10s %6s %5s\n", "figure", "reports", "store", "median", "90%", "slowest",
              "floor", "ratio", "keys");
  for (const std::string& store : d.stores)
    for (const E2eInfo& e : e2eFigures()) {
      std::string label = e.label;
      // The map is ordered by id, then size, so the rows kept for one figure and store come with
      // the smallest size first.
      for (const auto& [key, v] : d.e2e) {
        if (std::get<0>(key) != e.id || std::get<2>(key) != store) continue;
        const double median = percentile(v, 0.5), floor = e2eFloorOf(d, key);
        std::printf("%-38s %9s %-6s %10s %10s %10s %10s %6s %5zu\n", label.c_str(), reports(std::get<1>(key)).c_str(),
                    store.c_str(), time(median).c_str(), time(percentile(v, 0.9)).c_str(),
                    time(percentile(v, 1)).c_str(), time(floor).c_str(), shown(ratioOf(median, floor)).c_str(),
                    v.size());
        label.clear();
      }
    }
  // These lines give the load behind the two "while another process saves" figures. The times are
  // in seconds, hence the factor for time().
  for (const auto& [saves, how] : {std::pair{&d.saves, "every 5 to 15 ms"}, std::pair{&d.fastSaves, "back to back"}})
    for (const auto& [key, s] : *saves)
      std::printf("  %s, %s reports: the other process saved %.0f records %s in %.2f s, the slowest in %s\n",
                  key.second.c_str(), reports(key.first).c_str(), s.count, how, s.seconds,
                  time(s.slowest * 1e9).c_str());
}

// The goals of find anywhere: each keystroke's page, the slowest of them.
constexpr double kFindGoalMs = 30, kFindSmallGoalMs = 2;
// Find anywhere is judged at this size and at kGoalSize, whatever size the rest of the goals are
// judged at.
constexpr int kFindSmallSize = 10000;

// Prints KX Shell's keystrokes and the two floors side by side for each store, and records the
// slowest keystroke and the memory added. With no find samples the whole part is left out, the
// memory lines included.
void findPart(const Data& d, GoalsByStore& goals) {
  if (d.find.empty()) return;
  std::printf(
      "\nfind anywhere, each keystroke of ten texts typed into the find line (common words and rare ones, in the\n"
      "description and in the instructions, and one nowhere), in process; floors: the index's own query (texts of\n"
      "3 characters or more) and a scan in key order that looks at every record until it has a page\n");
  std::printf("%-38s %9s %-6s %10s %10s %10s %6s %5s\n", "figure", "reports", "store", "median", "90%", "slowest",
              "growth", "keys");
  for (const std::string& store : d.stores)
    for (const auto& [level, label] :
         {std::pair{"kx", "KX Shell, its page drawn"}, std::pair{"index", "the index's own query"},
          std::pair{"scan", "a scan in key order"}}) {
      std::string l = label;
      for (const auto& [key, v] : d.find) {
        if (std::get<0>(key) != level || std::get<2>(key) != store) continue;
        const int size = std::get<1>(key);
        // Growth compares medians at the same level and store, so the floors show their own growth
        // as well.
        auto base = d.find.find({level, kGrowthBase, store});
        const double growth = size == kGrowthBase || base == d.find.end()
                                  ? -1
                                  : ratioOf(percentile(v, 0.5), percentile(base->second, 0.5));
        std::printf("%-38s %9s %-6s %10s %10s %10s %6s %5zu\n", l.c_str(), reports(size).c_str(), store.c_str(),
                    time(percentile(v, 0.5)).c_str(), time(percentile(v, 0.9)).c_str(), time(percentile(v, 1)).c_str(),
                    shown(growth).c_str(), v.size());
        l.clear();
        // The level is a plain character pointer here; making it a string compares the text and
        // not the address. The slowest sample is stored in milliseconds, the unit of the goal.
        if (std::string(level) == "kx" && (size == kGoalSize || size == kFindSmallSize))
          goals[store].find[size] = percentile(v, 1) / 1e6;
      }
    }
  for (const auto& [key, rss] : d.findRss) {
    std::printf("  %s, %s reports: peak RSS %.1f MiB before the keystrokes, %.1f MiB after (%+.1f MiB)\n",
                key.second.c_str(), reports(key.first).c_str(), rss.first / 1024, rss.second / 1024,
                (rss.second - rss.first) / 1024);
    // Only the run at kGoalSize is held to the goal of flat memory.
    if (key.first == kGoalSize) goals[key.second].findRssAbove = (rss.second - rss.first) / 1024;
  }
}

// What the find index costs on the files: its share of the file, and the median save with it and
// without it, on the clock and in CPU time.
void findCostPart(const Data& d) {
  if (d.findSize.empty() && d.findSave.empty()) return;
  // The number of samples in the heading is that of the first series, given for all of them.
  std::printf(
      "\nthe find index on the files: its size, and a save with it and with its triggers dropped (through the\n"
      "file service, on a copy; the median of %s, and the slowest)\n",
      d.findSave.empty() ? "-" : std::to_string(d.findSave.begin()->second.size()).c_str());
  std::printf("%-38s %9s %12s %12s %10s %12s %12s\n", "figure", "reports", "with index", "without", "added",
              "slowest with", "without");
  auto mib = [](double b) { return fmt("%.1f MiB", b / 1048576); };
  std::string l = "size (index, whole file)";
  for (const auto& [size, bytes] : d.findSize) {
    // The percentage is the index's part of the whole file: 30 MiB of 120 MiB shows as 25%.
    std::printf("%-38s %9s %12s %12s %9.0f%%\n", l.c_str(), reports(size).c_str(), mib(bytes.first).c_str(),
                mib(bytes.second).c_str(), 100 * bytes.first / bytes.second);
    l.clear();
  }
  // The CPU figures are series of their own in the results, printed as a second row under the
  // clock time of the same save.
  for (const auto& [what, label] :
       {std::pair{"change", "a description changed"}, std::pair{"change_cpu", "  of it CPU"},
        std::pair{"add", "a report added"}, std::pair{"add_cpu", "  of it CPU"},
        std::pair{"remove", "a report deleted"}, std::pair{"remove_cpu", "  of it CPU"}}) {
    l = label;
    for (const auto& [key, v] : d.findSave) {
      // Starts from the saves with the index and looks up the partner without it for the same
      // size. A series with no partner has nothing to be compared with and is skipped.
      if (std::get<0>(key) != what || std::get<2>(key) != "index") continue;
      auto none = d.findSave.find({what, std::get<1>(key), "none"});
      if (none == d.findSave.end()) continue;
      const double with = percentile(v, 0.5), without = percentile(none->second, 0.5);
      // time() prints a dash for a negative value, so the sign is written separately and the
      // difference always passed as a positive number.
      std::printf("%-38s %9s %12s %12s %10s %12s %12s\n", l.c_str(), reports(std::get<1>(key)).c_str(),
                  time(with).c_str(), time(without).c_str(),
                  (with >= without ? "+" + time(with - without) : "-" + time(without - with)).c_str(),
                  time(percentile(v, 1)).c_str(), time(percentile(none->second, 1)).c_str());
      l.clear();
    }
  }
}

// The goals of the end-to-end figures: a list key within 1.5x of the terminal's own round trip, and
// PgDn while another process saves as fast as it can within 2x of PgDn alone at its 90th
// percentile, never slower than 50 ms.
constexpr double kE2eRatioGoal = 1.5, kBusyP90Goal = 2, kBusySlowestGoalMs = 50;

// Takes the list keys at both the base size and the judged size, so the worst of the two decides.
// The save goals are taken at the judged size only, and need PgDn measured both alone and under
// the fast writer.
void endToEndGoals(const Data& d, int judged, GoalsByStore& goals) {
  for (const std::string& store : d.stores)
    for (int size : {kGrowthBase, judged}) {
      for (const char* id : {"e2e_bar", "e2e_scroll", "e2e_pgdn", "e2e_locate"}) {
        auto it = d.e2e.find({id, size, store});
        if (it == d.e2e.end()) continue;
        // A figure without a floor gives -1 here and is not taken.
        goals[store].e2eRatio.take(ratioOf(percentile(it->second, 0.5), e2eFloorOf(d, it->first)),
                                   std::string(id) + " at " + reports(size));
      }
      auto alone = d.e2e.find({"e2e_pgdn", size, store}), busy = d.e2e.find({"e2e_pgdn_saving_fast", size, store});
      if (size == judged && alone != d.e2e.end() && busy != d.e2e.end()) {
        // Percentile against percentile: 12 ms under the writer and 8 ms alone give 1.5, within
        // the goal of 2.
        goals[store].busyP90 = ratioOf(percentile(busy->second, 0.9), percentile(alone->second, 0.9));
        goals[store].busySlowestMs = percentile(busy->second, 1) / 1e6;
      }
    }
}

// The goals of a start on a server: exec to the drawn menu within 1.25x of the files' start, and
// at most 3 round trips before it.
constexpr double kStartRatioGoal = 1.25, kStartTripsGoal = 3;

// Looks at a start on an empty catalogue and on one of the judged size, and keeps the worse. The
// round trips come from the statements lines of "startup", the times from the end-to-end samples.
void startGoals(const Data& d, int judged, GoalsByStore& goals) {
  for (const std::string& store : d.stores)
    for (int size : {0, judged}) {
      const double trips = statementsOf(d, "startup", size, store);
      if (trips >= 0) goals[store].startTrips.take(trips, "at " + reports(size));
      auto it = d.e2e.find({"e2e_start", size, store}), files = d.e2e.find({"e2e_start", size, "sqlite"});
      // The files are the yardstick, so they get no ratio against themselves; where they were not
      // measured at this size, no store gets one.
      if (store == "sqlite" || it == d.e2e.end() || files == d.e2e.end()) continue;
      goals[store].startRatio.take(ratioOf(percentile(it->second, 0.5), percentile(files->second, 0.5)),
                                   "at " + reports(size));
    }
}

// Prints a block for each store that has an entry in the goals, in order of name. The verdict is
// only text: nothing is handed back to the caller.
void goalsPart(int judged, const GoalsByStore& goals) {
  for (const auto& [store, g] : goals) {
    std::printf("\ngoals at %s reports on %s\n", reports(judged).c_str(), store.c_str());
    auto line = [](const char* goal, const std::string& figure, const std::string& worst, bool met) {
      std::printf("  %-64s %9s  %-6s %s\n", goal, figure.c_str(), met ? "met" : "MISSED", worst.c_str());
    };
    // A goal without a figure gives no line at all, so it reads neither as met nor as missed.
    auto worst = [&](const char* goal, const Worst& w, double limit) {
      if (w.value >= 0) line(goal, fmt("%.2f", w.value), "(the most: " + w.what + ")", w.value <= limit);
    };
    worst("PgDn, PgUp, first and last page, locator search: within 1.5x the floor", g.pageRatio, kRatioGoal);
    worst("one-row scroll: within 1.5x of one single-row keyset query", g.rowRatio, kRatioGoal);
    worst("at most 2 statements (on a server: round trips) per list key", g.statements, kStatementsGoal);
    worst("no growth above 10% from 1,000 reports", g.growth, kGrowthGoal);
    if (g.rssAbove)
      line("peak RSS of the whole walk: within 8 MiB of the walk over 1,000", fmt("%+.1f MiB", *g.rssAbove), "",
           *g.rssAbove <= kRssGoalMiB);
    for (const auto& [size, ms] : g.find) {
      // The small size has the tighter limit, 2 ms; the other size recorded here is the million,
      // with 30 ms.
      const double limit = size == kFindSmallSize ? kFindSmallGoalMs : kFindGoalMs;
      line(("find anywhere at " + reports(size) + ": each keystroke's page within " + fmt("%.0f ms", limit)).c_str(),
           fmt("%.2f ms", ms), "(the slowest)", ms <= limit);
    }
    worst("every list key end to end: within 1.5x of the terminal's round trip", g.e2eRatio, kE2eRatioGoal);
    worst("start-up, exec to the drawn menu: within 1.25x of the files'", g.startRatio, kStartRatioGoal);
    worst("start-up: at most 3 round trips before the menu is drawn", g.startTrips, kStartTripsGoal);
    if (g.busyP90)
      line("PgDn under a writer at full speed: 90th percentile within 2x of alone", fmt("%.2f", *g.busyP90), "",
           *g.busyP90 <= kBusyP90Goal);
    // This limit is strict: exactly 50 ms is a miss, unlike the goals that accept their own limit.
    if (g.busySlowestMs)
      line("PgDn under a writer at full speed: the slowest under 50 ms", fmt("%.2f ms", *g.busySlowestMs), "",
           *g.busySlowestMs < kBusySlowestGoalMs);
    if (g.findRssAbove)
      line("find anywhere: memory flat over every keystroke (within 1 MiB)", fmt("%+.1f MiB", *g.findRssAbove), "",
           *g.findRssAbove <= 1);
  }
}

// The order of the calls is the order on the page, and goalsPart is last because the parts before
// it fill the goals it prints.
void printPlain(const Data& d) {
  const int judged = goalSize(d);
  GoalsByStore goals;
  std::printf("KX Shell benchmarks: %s\n", machine().c_str());
  listOperationsPart(d, judged, goals);
  // Start-up is also measured on an empty catalogue, a size that the list operations do not bring
  // into d.sizes.
  std::set<int> withEmpty = {0};
  withEmpty.insert(d.sizes.begin(), d.sizes.end());
  pairsPart(d, "start-up: REPORTS.DAT and ROZODI.DAT opened; floor: the same opening in SQLite itself", "startup",
            "open both files", withEmpty);
  pairsPart(d, "key rebuild of REPORTS.DAT; floor: SQLite's REINDEX of it", "rebuild", "rebuild both keys", d.sizes);
  memoryPart(d, judged, goals);
  findPart(d, goals);
  findCostPart(d);
  bytesPart(d);
  endToEndPart(d);
  endToEndGoals(d, judged, goals);
  startGoals(d, judged, goals);
  std::printf(
      "\nratio: KX Shell / floor. growth: against the same operation at %s reports. stmts: statements the store\n"
      "ran for the operation (the read snapshot's BEGIN and COMMIT not counted; on a server, its round trips).\n"
      "service: the same reads through the file service alone. goal: judged at %s reports.\n",
      reports(kGrowthBase).c_str(), reports(judged).c_str());
  goalsPart(judged, goals);
}

// ---- The tab-separated figures

void tsv(const std::string& op, int size, const std::string& store, double kx, double floor, double statements) {
  // One column layout serves every figure, so the values are printed as given and the caller does
  // the conversion. A negative value becomes a dash, and a -1 already divided by 1000 is still
  // negative.
  auto n = [](double v, const char* f) { return v < 0 ? std::string("-") : fmt(f, v); };
  std::printf("%s\t%d\t%s\t%s\t%s\t%s\t%s\n", op.c_str(), size, store.c_str(), n(kx, "%.1f").c_str(),
              n(floor, "%.1f").c_str(), n(ratioOf(kx, floor), "%.3f").c_str(), n(statements, "%.2f").c_str());
}

// Prints the same figures without goals or growth, a block of lines per store. A list operation
// that was not measured still gets its line, with dashes, while start-up and rebuild lines without
// any figure are left out.
void printTsv(const Data& d) {
  std::printf("operation\treports\tstore\tkx_us\tfloor_us\tratio\tstatements_per_key\n");
  for (const std::string& store : d.stores) {
    for (const OpInfo& op : listOperations())
      for (int size : d.sizes)
        tsv(op.id, size, store, get(d, op.id, size, store, kLevelKx) / 1e3,
            get(d, op.id, size, store, kLevelFloor) / 1e3, statementsOf(d, op.id, size, store));
    std::set<int> startSizes = {0};
    startSizes.insert(d.sizes.begin(), d.sizes.end());
    for (const char* id : {"startup", "rebuild"})
      for (int size : startSizes) {
        const double kx = get(d, id, size, store, kLevelKx), floor = get(d, id, size, store, kLevelFloor);
        if (kx >= 0 || floor >= 0) tsv(id, size, store, kx / 1e3, floor / 1e3, statementsOf(d, id, size, store));
      }
    // Memory in KiB and the walk's time in microseconds: the units are in the names.
    for (const auto& [key, r] : d.rss) {
      const auto& [size, st, level] = key;
      // The loop is led by KX Shell's walks; the floor's walk is looked up for each and gives
      // dashes when there is none.
      if (st != store || level != kLevelKx) continue;
      auto f = d.rss.find({size, store, kLevelFloor});
      const Rss floor = f == d.rss.end() ? Rss{} : f->second;
      tsv("walk_peak_rss_kib", size, store, r.kib, floor.kib, -1);
      tsv("walk_us", size, store, r.seconds * 1e6, floor.seconds * 1e6, -1);
    }
    for (const E2eInfo& e : e2eFigures())
      for (const auto& [key, v] : d.e2e) {
        if (std::get<0>(key) != e.id || std::get<2>(key) != store) continue;
        tsv(e.id, std::get<1>(key), store, percentile(v, 0.5) / 1e3, e2eFloorOf(d, key) / 1e3, -1);
        // The slowest sample has no floor to go with it, so both the floor and the ratio are
        // dashes.
        tsv(std::string(e.id) + "_slowest", std::get<1>(key), store, percentile(v, 1) / 1e3, -1, -1);
      }
    for (const auto& [key, v] : d.find) {
      const auto& [level, size, st] = key;
      if (st != store) continue;
      // The level becomes part of the name, so "kx" gives find_kx, and levels other than the three
      // of the plain table are printed too.
      tsv("find_" + level, size, store, percentile(v, 0.5) / 1e3, -1, -1);
      tsv("find_" + level + "_slowest", size, store, percentile(v, 1) / 1e3, -1, -1);
    }
  }
  // The bytes a key makes curses write, against one row's: the same on every store.
  auto it = d.bytes.find("row");
  // Printed once, after the loop over the stores. The value columns hold bytes here, despite their
  // heading, and the row itself serves as the floor of the others.
  for (const auto& [what, n] : d.bytes)
    if (what != "row") tsv("bytes_" + what, d.bytesSize, "-", n, it == d.bytes.end() ? -1 : it->second, -1);
}

}  // namespace

// The result is 0 even when goals were missed or the file could not be read, so a caller cannot
// tell either from it.
int printTable(const std::string& results, TableForm form) {
  const Data d = read(results);
  form == TableForm::Tsv ? printTsv(d) : printPlain(d);
  return 0;
}

}  // namespace kx::bench
