#include "bench/table.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "bench/operations.h"

namespace kx::bench {

namespace {

// A list operation is within its goal when it costs at most this much more than the SQLite
// statements under it.
constexpr double kRatioGoal = 1.5;

struct Rss {
  double kib = 0, sqliteKib = 0, seconds = 0;
};

struct Data {
  std::map<std::tuple<std::string, int, std::string>, double> ns;  // (id, size, level)
  std::map<int, int> depth;
  std::map<std::pair<int, std::string>, Rss> rss;
  std::map<std::string, double> bytes;
  int bytesSize = 0;  // of the catalogue the bytes were counted on
  std::set<int> sizes;  // of the list operations
};

Data read(const std::string& file) {
  Data d;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string kind;
    f >> kind;
    if (kind == "time") {
      std::string id, level;
      int size;
      double ns;
      if (f >> id >> size >> level >> ns) d.ns[{id, size, level}] = ns;
    } else if (kind == "depth") {
      int size, depth;
      if (f >> size >> depth) {
        d.depth[size] = depth;
        d.sizes.insert(size);
      }
    } else if (kind == "rss") {
      int size;
      std::string level;
      Rss r;
      if (f >> size >> level >> r.kib >> r.sqliteKib >> r.seconds) d.rss[{size, level}] = r;
    } else if (kind == "bytes") {
      std::string what;
      double n;
      if (f >> d.bytesSize >> what >> n) d.bytes[what] = n;
    }
  }
  return d;
}

std::string fmt(const char* format, double v) {
  char b[64];
  std::snprintf(b, sizeof b, format, v);
  return b;
}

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
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

std::string ratio(double a, double b) { return a > 0 && b > 0 ? fmt("%.2f", a / b) : "-"; }

void row(const std::string& op, const std::string& size, const std::string& depth, const std::string& kx,
         const std::string& service, const std::string& base, const std::string& r, const std::string& growth,
         const std::string& goal, const std::string& oneTransaction = "") {
  std::printf("%-38s %10s %5s %11s %12s %11s %6s %7s  %-6s %10s\n", op.c_str(), size.c_str(), depth.c_str(),
              kx.c_str(), service.c_str(), base.c_str(), r.c_str(), growth.c_str(), goal.c_str(),
              oneTransaction.c_str());
}

double get(const Data& d, const std::string& id, int size, const char* level) {
  auto it = d.ns.find({id, size, level});
  return it == d.ns.end() ? -1 : it->second;
}

std::string machine() {
  std::string cpu = "an unknown CPU";
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);)
    if (line.rfind("model name", 0) == 0) {
      cpu = line.substr(line.find(':') + 2);
      break;
    }
  char day[16];
  std::time_t now = std::time(nullptr);
  std::strftime(day, sizeof day, "%Y-%m-%d", std::localtime(&now));
  return std::string(day) + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores of " + cpu +
         ", SQLite " + sqlite3_libversion();
}

}  // namespace

int printTable(const std::string& results) {
  const Data d = read(results);
  int above = 0;
  std::printf("KX Shell benchmarks: %s\n\n", machine().c_str());
  row("operation", "reports", "depth", "KX Shell", "file service", "baseline", "ratio", "growth", "goal",
      "one txn");

  std::printf("list operations on the send-reports list; baseline: the raw SQLite statements under them\n");
  const int smallest = d.sizes.empty() ? 0 : *d.sizes.begin();
  for (const OpInfo& op : listOperations()) {
    std::string label = op.label;
    for (int size : d.sizes) {
      const double kx = get(d, op.id, size, kLevelKx), raw = get(d, op.id, size, kLevelRaw);
      const double first = get(d, op.id, smallest, kLevelKx);
      const int depth = d.depth.count(size) ? d.depth.at(size) : 0;
      const int depth0 = d.depth.count(smallest) ? d.depth.at(smallest) : 0;
      std::string goal = "-";
      if (kx > 0 && raw > 0) {
        const bool ratioOk = kx / raw <= kRatioGoal;
        const bool growthOk = first <= 0 || depth0 <= 0 || kx / first <= static_cast<double>(depth) / depth0;
        goal = ratioOk && growthOk ? "ok" : !ratioOk ? "RATIO" : "GROWTH";
        if (goal != "ok") ++above;
      }
      row(label, reports(size), depth ? std::to_string(depth) : "-", time(kx),
          time(get(d, op.id, size, kLevelService)), time(raw), ratio(kx, raw), ratio(kx, first), goal,
          time(get(d, op.id, size, kLevelRawTransaction)));
      label.clear();
    }
  }

  std::printf("start-up: REPORTS.DAT and ROZODI.DAT opened; baseline: the same opening in raw SQLite\n");
  std::set<int> startSizes = {0};
  startSizes.insert(d.sizes.begin(), d.sizes.end());
  std::string label = "open both files";
  for (int size : startSizes) {
    const double kx = get(d, "startup", size, kLevelKx), raw = get(d, "startup", size, kLevelRaw);
    row(label, reports(size), "", time(kx), "", time(raw), ratio(kx, raw), ratio(kx, get(d, "startup", 0, kLevelKx)),
        "-");
    label.clear();
  }

  std::printf("key rebuild of REPORTS.DAT; baseline: SQLite's REINDEX of it\n");
  label = "rebuild both keys";
  for (int size : d.sizes) {
    const double kx = get(d, "rebuild", size, kLevelKx), raw = get(d, "rebuild", size, kLevelRaw);
    row(label, reports(size), "", time(kx), "", time(raw), ratio(kx, raw), "", "-");
    label.clear();
  }

  std::printf("memory, paging through the whole list with PgDn; baseline: the same walk in raw SQLite\n");
  std::set<int> walked;
  for (const auto& [key, r] : d.rss) walked.insert(key.first);
  const int walked0 = walked.empty() ? 0 : *walked.begin();
  auto rssOf = [&](int size, const char* level) {
    auto it = d.rss.find({size, level});
    return it == d.rss.end() ? Rss{-1, -1, -1} : it->second;
  };
  auto mib = [](double kib) { return kib < 0 ? std::string("-") : fmt("%.1f MiB", kib / 1024); };
  struct Line {
    const char* label;
    double Rss::*field;
    bool isTime;
  };
  for (const Line& l : {Line{"peak RSS of the process", &Rss::kib, false},
                        Line{"of it SQLite's peak (cache and heap)", &Rss::sqliteKib, false},
                        Line{"time of the whole walk", &Rss::seconds, true}}) {
    label = l.label;
    for (int size : walked) {
      const double kx = rssOf(size, kLevelKx).*l.field, raw = rssOf(size, kLevelRaw).*l.field;
      const double first = rssOf(walked0, kLevelKx).*l.field;
      auto show = [&](double v) { return l.isTime ? time(v < 0 ? -1 : v * 1e9) : mib(v); };
      row(label, reports(size), "", show(kx), "", show(raw), ratio(kx, raw), ratio(kx, first), "-");
      label.clear();
    }
  }

  std::printf("bytes the curses console writes (xterm-256color); baseline: one list row drawn\n");
  auto bytes = [&](const std::string& what) {
    auto it = d.bytes.find(what);
    return it == d.bytes.end() ? -1.0 : it->second;
  };
  auto b = [](double n) { return n < 0 ? std::string("-") : fmt("%.0f B", n); };
  const double oneRow = bytes("row");
  for (const auto& [what, text] : std::vector<std::pair<std::string, std::string>>{
           {"scroll", "one-row scroll (Down at the last row)"},
           {"page", "page move (PgDn)"},
           {"bar", "bar move (Down within the page)"},
           {"screen", "the whole list window, first drawn"}})
    row(text, reports(d.bytesSize), "", b(bytes(what)), "", b(oneRow), ratio(bytes(what), oneRow), "", "-");

  std::printf(
      "\nratio: KX Shell / baseline. growth: KX Shell against the first row of the operation. depth: levels of\n"
      "the description key's B-tree. goal (list operations): ratio <= %.2f and growth <= depth / first depth.\n"
      "one txn: the baseline's statements sharing one read transaction instead of one each.\n",
      kRatioGoal);
  if (above > 0) std::printf("%d list figure%s above the goal.\n", above, above == 1 ? "" : "s");
  return 0;
}

}  // namespace kx::bench
