#include "bench/find_bench.h"

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "bench/driven_console.h"
#include "bench/results.h"
#include "bench/send_list.h"
#include "bench/stores.h"
#include "data/reports.h"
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
  for (const Store& store : stores())
    for (int size : sizes) {
      const std::string catalogue = dir + "/" + std::to_string(size);
      const long before = peakRssKiB();
      out.line(line("kx", size, store.name, engine(catalogue, size, store)));
      out.line("find_rss\t" + std::to_string(size) + "\t" + store.name + "\t" + std::to_string(before) + "\t" +
               std::to_string(peakRssKiB()));
      std::vector<double> index, scan;
      floors(catalogue, size, store, index, scan);
      out.line(line("index", size, store.name, index));
      out.line(line("scan", size, store.name, scan));
    }
}

}  // namespace kx::bench
