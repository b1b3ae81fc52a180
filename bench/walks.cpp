/*
 * Measures what the send-reports list costs: peak memory and time for paging through all of it,
 * and terminal bytes for each kind of screen change. Both measurements of the list install a
 * scripted console whose onIdle callback supplies the next key, so runSendReportsList() runs by
 * itself until the script presses kReject. The figures are then appended as tab-separated lines
 * through Results.
 */
#include "bench/walks.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "bench/driven_console.h"
#include "bench/floor.h"
#include "bench/operations.h"
#include "bench/results.h"
#include "bench/send_list.h"
#include "bench/stores.h"
#include "data/reports.h"
#include "runtime/terminal/curses_console.h"
#include "runtime/terminal/keys.h"
#include "runtime/ui/runtime.h"
#include "runtime/ui/window.h"

namespace kx::bench {

namespace {

constexpr int kPageRows = 13;

// Reads the kernel's high-water mark of resident memory, given in kB; 0 when the line cannot be
// found.
long peakRssKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

}  // namespace

void walkWholeList(const std::string& dir, int reports, const std::string& storeName, const std::string& level,
                   const std::string& results) {
  const Store& store = storeNamed(storeName);
  // The clock starts before the store is opened, so opening counts in the seconds.
  const auto t0 = std::chrono::steady_clock::now();
  // One more than the pages there are: the last PgDn finds nothing and shows the last page again.
  const long pages = (reports + kPageRows - 1) / kPageRows + 1;
  if (level != kLevelKx && level != kLevelFloor) throw std::runtime_error("no such level: " + level);
  if (level == kLevelKx) {
    store.open(dir, reports);
    FakeClock clock;
    DrivenConsole console(clock);
    installConsole(console, clock);
    long pressed = 0;
    // Gives `pages` presses of PgDn and then kReject. For 1000 reports that is 77 pages plus one,
    // so 78 presses.
    console.onIdle = [&](DrivenConsole& c) { c.press(pressed++ < pages ? kPgDn : kReject); };
    runSendReportsList();
  } else {
    FloorList list(store.floor(dir, reports));
    list.firstPage();
    for (long i = 0; i < pages; ++i) list.pageDown();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Results out(results);
  char line[160];
  // The memory column is SQLite's own peak in KiB, or -1 for a store whose rows are not held in
  // this process.
  std::snprintf(line, sizeof line, "rss\t%d\t%s\t%s\t%ld\t%lld\t%.4f", reports, store.name.c_str(), level.c_str(),
                peakRssKiB(), store.rowsInProcess ? static_cast<long long>(sqlite3_memory_highwater(0) / 1024) : -1LL,
                seconds);
  out.line(line);
}

namespace {

long fileSize(std::FILE* f) {
  // Bytes still in the stdio buffer are not in the file's size, hence the flush.
  std::fflush(f);
  struct stat st;
  return ::fstat(fileno(f), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// The bytes of one list row written into a blank row: each of the page's rows blanked and drawn
// again in turn, the mean of the second presents.
long oneRowBytes(CursesConsole& terminal, std::FILE* out) {
  const Screen shown = screen();
  Window* w = currentWindow();
  const Window::Rect bar = w->rect(3);  // the list field's rectangle in the bar's row
  const int firstRow = w->top() + bar.row - w->listRow(), col = w->left() + bar.col - 1;
  long total = 0;
  for (int r = 0; r < kPageRows; ++r) {
    Screen blanked = shown;
    for (int c = 0; c < bar.width; ++c) blanked.putChar(firstRow + r, col + c, ' ');
    terminal.present(blanked);
    // Taken after the blanked screen is out, so only the redrawing of the row is counted.
    const long before = fileSize(out);
    terminal.present(shown);
    total += fileSize(out) - before;
  }
  return total / kPageRows;
}

}  // namespace

void consoleBytes(const std::string& dir, int reports, const std::string& results) {
  openCatalogue(dir);
  // The terminal is a file: curses takes its size from these.
  setenv("LINES", "25", 1);
  setenv("COLUMNS", "80", 1);
  // No key is written to this pipe; its write end stays open until the end so that the reader does
  // not meet end of file.
  int keys[2];
  if (pipe(keys) != 0) throw std::runtime_error("no pipe");
  std::FILE* in = fdopen(keys[0], "r");
  std::FILE* out = std::tmpfile();
  if (!in || !out) throw std::runtime_error("no terminal files");

  std::map<std::string, long> bytes, count;
  {
    // The inner block destroys the terminal before its files are closed below.
    CursesConsole terminal(in, out, "xterm-256color");
    FakeClock clock;
    DrivenConsole console(clock);
    console.mirror = &terminal;
    installConsole(console, clock);

    // What each key is, in order; the bytes between two key reads belong to the key before.
    std::vector<std::pair<std::string, int>> plan;
    // Twelve moves take the bar from the first of 13 rows to the last, so the next kDown presses
    // have to scroll.
    for (int i = 0; i < kPageRows - 1; ++i) plan.push_back({"bar", kDown});
    for (int i = 0; i < 8; ++i) plan.push_back({"scroll", kDown});
    for (int i = 0; i < 8; ++i) plan.push_back({"page", kPgDn});
    std::size_t next = 0;
    long last = 0;
    std::string pending = "screen";
    console.onIdle = [&](DrivenConsole& c) {
      const long now = fileSize(out);
      // Charges what was written since the last key to that key's kind; the first call charges
      // everything so far to "screen".
      bytes[pending] += now - last;
      ++count[pending];
      if (next == plan.size()) {
        // Measured while the list is still open, since it needs the current window and screen.
        bytes["row"] = oneRowBytes(terminal, out);
        count["row"] = 1;
        c.press(kReject);
        return;
      }
      pending = plan[next].first;
      c.press(plan[next++].second);
      last = fileSize(out);
    };
    runSendReportsList();
  }
  std::fclose(out);
  std::fclose(in);
  close(keys[1]);

  Results res(results);
  // Each total is divided by its number of presses; "row" is already a mean, so its count is 1.
  for (const auto& [what, total] : bytes)
    res.line("bytes\t" + std::to_string(reports) + "\t" + what + "\t" + std::to_string(total / count[what]));
}

}  // namespace kx::bench
