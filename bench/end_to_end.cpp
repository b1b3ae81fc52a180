#include "bench/end_to_end.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "bench/catalogue.h"
#include "bench/driven_console.h"
#include "bench/floor.h"
#include "bench/pty_program.h"
#include "bench/results.h"
#include "bench/stores.h"
#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/terminal/cp437.h"
#include "runtime/ui/runtime.h"

namespace kx::bench {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The bytes of an answer have stopped when none came for this long. curses writes a screen's
// changes at once, so a pause this long inside one answer does not happen; the rows it must show
// are checked as well.
constexpr milliseconds kQuiet(20);
constexpr const char* kTerm = "xterm-256color";
constexpr int kPageRows = FloorList::kPageRows;
constexpr int kDescrWidth = 50, kNumberWidth = 8;  // the row's description and the number after it
// How often each figure is taken in a run.
constexpr int kStarts = 10, kBarMoves = kPageRows - 1, kScrolls = 24, kPageMoves = 40, kWaitedPauses = 4;
// The other process saves a record every 5 to 15 ms, at random, as saves come at no fixed pace: a
// hundred saves a second, more than any team makes, so that a burst of PgDn meets many of them.
// The second burst meets a process that saves back to back, as fast as it can.
constexpr int kSaveEveryMs = 10;
// Another user's saves, each shown by a list that waits for a key.
constexpr int kFreshSaves = 10;

// What xterm sends for the keys (Down follows the cursor keys' mode, see PtyProgram::down).
constexpr const char* kPgDnKey = "\x1b[6~";
constexpr const char* kFirstPageKey = "\x1b[5;5~";  // Ctrl+PgUp
constexpr const char* kEnterKey = "\r";
constexpr const char* kTabKey = "\t";
constexpr const char* kRejectKey = "\x03";  // Ctrl+C

// The results of one figure: the time of each key, to the last byte of its answer, and the bytes
// of the answer.
struct Samples {
  std::string id;
  std::vector<double> ns;
  std::vector<long> bytes;
  void add(SteadyClock::time_point from, SteadyClock::time_point to, long answer) {
    ns.push_back(std::chrono::duration<double, std::nano>(to - from).count());
    bytes.push_back(answer);
  }
  long medianBytes() const {
    std::vector<long> b = bytes;
    std::sort(b.begin(), b.end());
    return b.empty() ? 0 : b[b.size() / 2];
  }
};

void record(Results& out, const char* kind, const Samples& s, int reports, const std::string& store) {
  std::string line = std::string(kind) + "\t" + s.id + "\t" + std::to_string(reports) + "\t" + store;
  for (double v : s.ns) line += "\t" + std::to_string(static_cast<long long>(v));
  out.line(line);
}

int codePoints(const std::string& utf8) {
  int n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

std::string trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The instruction number as the list shows it: five digits, or stars when it has more.
std::string shownNumber(std::int64_t n) { return n > 99999 ? "*****" : std::to_string(n); }

bool screenHas(const TerminalScreen& s, const std::string& text) {
  for (int r = 0; r < s.rows(); ++r)
    if (s.row(r).find(text) != std::string::npos) return true;
  return false;
}

// Where the list's rows are on the screen: the row and column of the first row's description.
struct ListArea {
  int top = 0, col = 0;

  bool rowShows(const TerminalScreen& s, int i, const FloorRow& row) const {
    const std::string descr = row.descr + std::string(std::max(0, kDescrWidth - codePoints(row.descr)), ' ');
    return s.text(top + i, col, kDescrWidth) == descr &&
           trimmed(s.text(top + i, col + kDescrWidth, kNumberWidth)) == shownNumber(row.rptin);
  }
  bool shows(const TerminalScreen& s, const std::vector<FloorRow>& page) const {
    for (int i = 0; i < kPageRows; ++i) {
      if (i < int(page.size()) ? !rowShows(s, i, page[i])
                               : trimmed(s.text(top + i, col, kDescrWidth + kNumberWidth)) != "")
        return false;
    }
    return true;
  }
  // The bar is on row i when that row has the bar's colours and the others do not.
  bool barOn(const TerminalScreen& s, int i, std::uint32_t bar) const {
    for (int r = 0; r < kPageRows; ++r)
      if ((s.attr(top + r, col) == bar) != (r == i)) return false;
    return true;
  }

  // Finds the rows of `page` on the screen.
  static std::optional<ListArea> find(const TerminalScreen& s, const std::vector<FloorRow>& page) {
    for (int r = 0; r + kPageRows <= s.rows(); ++r)
      for (int c = 0; c + kDescrWidth + kNumberWidth <= s.cols(); ++c) {
        ListArea a{r, c};
        if (!page.empty() && a.rowShows(s, 0, page[0]) && a.shows(s, page)) return a;
      }
    return std::nullopt;
  }
};

// The locator: the text typed shows after "Locate:" (a blank at its end is typed, but not seen).
bool locatorShows(const TerminalScreen& s, const std::string& text) {
  for (int r = 0; r < s.rows(); ++r) {
    const std::string row = s.row(r);
    const std::size_t at = row.find("Locate:");
    if (at != std::string::npos) return trimmed(row.substr(at + 7, kDescrWidth + 2)) == trimmed(text);
  }
  return false;
}

std::vector<std::string> kxshellCommand(const std::string& kxshell, const std::string& dir, int reports,
                                        const Store& store) {
  std::vector<std::string> argv = {kxshell, "--directory", dir};
  for (const std::string& a : store.kxshellArguments(dir, reports)) argv.push_back(a);
  return argv;
}

bool mainMenuDrawn(const TerminalScreen& s) {
  return screenHas(s, "1. SEND Reports List") && screenHas(s, "X. Quit KX Shell");
}

// A copy of the catalogue of `reports`, for the figures to work on (the saves change it).
fs::path scratchCopy(const std::string& catalogues, int reports) {
  fs::path copy = fs::path(catalogues) / "e2e";
  fs::remove_all(copy);
  fs::create_directories(copy);
  const fs::path from = fs::path(catalogues) / std::to_string(reports);
  for (const std::string& f : {REPORTS.name(), std::string("ROZODI.DAT")}) fs::copy_file(from / f, copy / f);
  return copy;
}

// Exec to the drawn main menu, then out by its quit choice.
Samples startUp(const std::string& kxshell, const fs::path& dir, int reports, const Store& store) {
  Samples s{"e2e_start", {}, {}};
  for (int i = 0; i < kStarts; ++i) {
    PtyProgram p(kxshellCommand(kxshell, dir.string(), reports, store), dir.string(), kTerm);
    const Settled drawn = p.settle(mainMenuDrawn, p.started(), kQuiet);
    s.add(p.started(), drawn.last, p.bytesRead());
    p.type("x");
    if (int status = p.wait(); status != 0)
      throw std::runtime_error("kxshell ended with status " + std::to_string(status));
  }
  return s;
}

// ---- The floor of a figure: a program that does nothing but answer (answerKeys), with as many
// bytes as kxshell's answers had, on the same kind of terminal.

std::vector<std::string> answerCommand(const std::string& self, long first, long each) {
  return {self, "answer", std::to_string(first), std::to_string(each)};
}

// The answer's first cell: which answer is on the screen.
auto answered(char c) {
  return [c](const TerminalScreen& s) { return s.text(0, 0, 1) == std::string(1, c); };
}

Samples answerStarts(const std::string& self, const fs::path& dir, const Samples& of) {
  Samples s{of.id, {}, {}};
  for (std::size_t i = 0; i < of.ns.size(); ++i) {
    PtyProgram p(answerCommand(self, of.medianBytes(), 1), dir.string(), kTerm);
    s.add(p.started(), p.settle(answered('A'), p.started(), kQuiet).last, p.bytesRead());
    p.type(kRejectKey);
    p.wait();
  }
  return s;
}

Samples answers(const std::string& self, const fs::path& dir, const Samples& of) {
  Samples s{of.id, {}, {}};
  PtyProgram p(answerCommand(self, 1, of.medianBytes()), dir.string(), kTerm);
  p.settle(answered('A'), p.started(), kQuiet);
  for (std::size_t i = 0; i < of.ns.size(); ++i) {
    const long before = p.bytesRead();
    const SteadyClock::time_point t = p.type("k");
    s.add(t, p.settle(answered(char('a' + i % 26)), t, kQuiet).last, p.bytesRead() - before);
  }
  p.type(kRejectKey);
  p.wait();
  return s;
}

// The process that saves while a PgDn burst runs: started here, ended by SIGTERM.
class Saver {
 public:
  Saver(const std::string& self, const fs::path& dir, int reports, const std::string& store, int everyMs) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("no process for the saves");
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      const std::string n = std::to_string(reports), every = std::to_string(everyMs);
      ::execl(self.c_str(), self.c_str(), "save", dir.c_str(), n.c_str(), store.c_str(), every.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    from_ = ::fdopen(out[0], "r");
    if (line() != "ready") throw std::runtime_error("the saving process did not start");
  }
  ~Saver() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_) std::fclose(from_);
  }
  struct Made {
    long saves = 0;
    double seconds = 0, slowest = 0;
  };
  // Ends it; how many saves it made, in how many seconds, and the slowest of them.
  Made stop() {
    ::kill(pid_, SIGTERM);
    const std::string last = line();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    Made m;
    if (std::sscanf(last.c_str(), "saves %ld %lf %lf", &m.saves, &m.seconds, &m.slowest) != 3 || status != 0)
      throw std::runtime_error("the saving process failed: " + last);
    return m;
  }

 private:
  std::string line() {
    char buffer[256];
    if (!std::fgets(buffer, sizeof buffer, from_)) return "";
    std::string l = buffer;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    return l;
  }
  pid_t pid_ = -1;
  std::FILE* from_ = nullptr;
};

// One kxshell in the send-reports list of a catalogue, and the floor that says what it must show.
class Session {
 public:
  Session(const std::string& kxshell, const fs::path& dir, int reports, const Store& store)
      : p_(kxshellCommand(kxshell, dir.string(), reports, store), dir.string(), kTerm),
        floor_(store.floor(dir.string(), reports)) {
    p_.settle(mainMenuDrawn, p_.started(), kQuiet);
    p_.settle([](const TerminalScreen& s) { return screenHas(s, "Report Device"); }, p_.type("1"), kQuiet);
    floor_.firstPage();
    std::optional<ListArea> found;
    p_.settle(
        [&](const TerminalScreen& s) {
          found = ListArea::find(s, floor_.page());
          return found && !screenHas(s, "Report Device");
        },
        p_.type(kEnterKey), kQuiet);
    area_ = *found;
    bar_ = p_.screen().attr(area_.top, area_.col);
  }

  // The bar down to the last row, one row at a time.
  void barMoves(Samples& s) {
    for (int i = 1; i <= kBarMoves; ++i) {
      const long before = p_.bytesRead();
      const SteadyClock::time_point t = p_.type(p_.down());
      const Settled settled = p_.settle([&](const TerminalScreen& sc) { return area_.barOn(sc, i, bar_); }, t, kQuiet);
      s.add(t, settled.last, p_.bytesRead() - before);
    }
  }
  // Down with the bar on the last row: the page scrolls by one.
  void scrolls(Samples& s, int count) {
    for (int i = 0; i < count; ++i) {
      floor_.down();
      key(p_.down(), s);
    }
  }
  // PgDn from the first page, `count` times; the pages it must show are kept for busyPageMoves.
  void pageMoves(Samples& s, int count) {
    burst_.clear();
    for (int i = 0; i < count; ++i) {
      floor_.pageDown();
      burst_.push_back(floor_.page());
      key(kPgDnKey, s);
    }
  }
  // The same burst from the first page while another process saves: its pages are known already,
  // so that nothing here reads the file meanwhile.
  void busyPageMoves(Samples& s) {
    for (const std::vector<FloorRow>& page : burst_) {
      expected_ = &page;
      key(kPgDnKey, s);
    }
    expected_ = nullptr;
  }
  void firstPage() {
    floor_.firstPage();
    key(kFirstPageKey);
  }
  // Another user renames a report of the page the list shows while it waits for a key: from the
  // moment the save is committed to the last byte of the page redrawn. The save is this
  // process's, through the file service on the same store, as KX Shell saves.
  void freshPages(Samples& s, const std::string& dir, int reports, const Store& store) {
    store.open(dir, reports);
    for (int i = 0; i < kFreshSaves; ++i) {
      const std::vector<FloorRow> before = floor_.page();
      const FloorRow& renamed = before[std::size_t(2 + i % 8)];
      REPORTS.get(std::int32_t(renamed.position));
      std::size_t cut = 0;
      for (int chars = 0; cut < renamed.descr.size() && chars < 40; ++chars) do
          ++cut;
        while (cut < renamed.descr.size() && (static_cast<unsigned char>(renamed.descr[cut]) & 0xC0) == 0x80);
      REP.DESCR = utf8ToCp437(renamed.descr.substr(0, cut) + " " + std::string(1, char('A' + i)));
      REPORTS.change();
      const SteadyClock::time_point saved = SteadyClock::now();
      if (!clip(errorText()).empty()) throw std::runtime_error("the other user's save failed: " + errorText());
      floor_.firstPage();
      const long bytes = p_.bytesRead();
      const Settled shown = p_.settle([&](const TerminalScreen& sc) { return area_.shows(sc, floor_.page()); }, saved,
                                      kQuiet, std::chrono::seconds(5));
      s.add(saved, shown.last, p_.bytesRead() - bytes);
    }
    REPORTS.close();
    ROZODI.close();
  }
  const std::vector<FloorRow>& page() const { return expected_ ? *expected_ : floor_.page(); }
  // Typed at once with Tab after it: the search is made when Tab comes, without the pause.
  void searches(Samples& s) {
    for (const std::string& text : locatorTexts(10)) {
      floor_.search(text);
      key(text + kTabKey, s, [](const TerminalScreen& sc) { return locatorShows(sc, ""); });
    }
  }
  // Typed at once, and the pause waited out: from the last key to the page, and of it the pause,
  // from the locator's last character on the screen to the first byte of the page.
  void waitedSearches(Samples& whole, Samples& pause) {
    const std::vector<std::string> texts = locatorTexts(10);
    for (int i = 0; i < kWaitedPauses; ++i) {
      const std::string& text = texts[(i * 5) % texts.size()];
      const SteadyClock::time_point t = p_.type(text);
      const Settled echo = p_.settle([&](const TerminalScreen& sc) { return locatorShows(sc, text); }, t, kQuiet);
      floor_.search(text);
      const Settled page =
          p_.settle([&](const TerminalScreen& sc) { return area_.shows(sc, floor_.page()); }, echo.last, kQuiet);
      whole.add(t, page.last, 0);
      pause.add(echo.last, page.first, 0);
      key(kTabKey, [](const TerminalScreen& sc) { return locatorShows(sc, ""); });
    }
  }
  void quit() {
    p_.settle(mainMenuDrawn, p_.type(kRejectKey), kQuiet);
    p_.type("x");
    if (int status = p_.wait(); status != 0)
      throw std::runtime_error("kxshell ended with status " + std::to_string(status));
  }

 private:
  using Check = std::function<bool(const TerminalScreen&)>;
  // Types a key after which the list must show the floor's page (and whatever `also` asks).
  void key(const std::string& bytes, const Check& also = {}) {
    Samples none;
    key(bytes, none, also, false);
  }
  void key(const std::string& bytes, Samples& s, const Check& also = {}, bool timed = true) {
    // A page that looks the same as the one before gives no answer to wait for: it is typed, let
    // settle, and not timed.
    const bool visible = !area_.shows(p_.screen(), page());
    const long before = p_.bytesRead();
    const SteadyClock::time_point t = p_.type(bytes);
    auto done = [&](const TerminalScreen& sc) { return area_.shows(sc, page()) && (!also || also(sc)); };
    if (!visible) {
      settleQuietly(done);
      return;
    }
    const Settled settled = p_.settle(done, t, kQuiet);
    if (timed) s.add(t, settled.last, p_.bytesRead() - before);
  }
  void settleQuietly(const Check& done) {
    try {
      p_.settle(done, SteadyClock::now(), kQuiet, kQuiet * 10);
    } catch (const std::exception&) {
      if (!done(p_.screen())) throw;
    }
  }

  PtyProgram p_;
  FloorList floor_;
  ListArea area_;
  std::uint32_t bar_ = 0;
  std::vector<std::vector<FloorRow>> burst_;
  const std::vector<FloorRow>* expected_ = nullptr;  // in place of the floor's page
};

void session(const std::string& kxshell, const std::string& self, const fs::path& dir, int reports, const Store& store,
             Results& out) {
  Samples bar{"e2e_bar", {}, {}}, scroll{"e2e_scroll", {}, {}}, pgdn{"e2e_pgdn", {}, {}}, locate{"e2e_locate", {}, {}},
      waited{"e2e_locate_waited", {}, {}}, pause{"e2e_typing_pause", {}, {}}, busy{"e2e_pgdn_saving", {}, {}},
      fastBusy{"e2e_pgdn_saving_fast", {}, {}}, fresh{"e2e_fresh", {}, {}};
  // Never past the end of a small catalogue: every key must move the list.
  const int scrolls = std::min(kScrolls, reports - kPageRows);
  const int pages = std::min(kPageMoves, reports / kPageRows - 1);
  Session s(kxshell, dir, reports, store);
  s.barMoves(bar);
  s.scrolls(scroll, scrolls);
  s.firstPage();
  s.pageMoves(pgdn, pages);
  s.searches(locate);
  s.waitedSearches(waited, pause);
  s.firstPage();
  Saver::Made saved, fastSaved;
  {
    Saver saver(self, dir, reports, store.name, kSaveEveryMs);
    s.busyPageMoves(busy);
    saved = saver.stop();
  }
  s.firstPage();
  {
    Saver saver(self, dir, reports, store.name, 0);
    s.busyPageMoves(fastBusy);
    fastSaved = saver.stop();
  }
  s.firstPage();
  s.freshPages(fresh, dir.string(), reports, store);
  s.quit();
  for (const Samples* x : {&bar, &scroll, &pgdn, &locate, &waited, &pause, &busy, &fastBusy, &fresh})
    record(out, "e2e", *x, reports, store.name);
  for (const Samples* x : {&bar, &scroll, &pgdn, &locate, &busy, &fastBusy})
    record(out, "e2e_floor", answers(self, dir, *x), reports, store.name);
  for (const auto& [what, m] : {std::pair{"saves", saved}, std::pair{"saves_fast", fastSaved}}) {
    char line[160];
    std::snprintf(line, sizeof line, "%s\t%d\t%s\t%ld\t%.3f\t%.4f", what, reports, store.name.c_str(), m.saves,
                  m.seconds, m.slowest);
    out.line(line);
  }
}

std::atomic<bool> gStop{false};

}  // namespace

void endToEnd(const std::string& kxshell, const std::string& self, const std::string& catalogues,
              const std::vector<int>& sizes, const std::string& results) {
  Results out(results);
  for (const Store& store : stores()) {
    std::vector<int> starts = {0};
    starts.insert(starts.end(), sizes.begin(), sizes.end());
    for (int reports : starts) {
      const fs::path dir = scratchCopy(catalogues, reports);
      const Samples started = startUp(kxshell, dir, reports, store);
      record(out, "e2e", started, reports, store.name);
      record(out, "e2e_floor", answerStarts(self, dir, started), reports, store.name);
      if (reports >= 2 * kPageRows) session(kxshell, self, dir, reports, store, out);
    }
  }
  fs::remove_all(fs::path(catalogues) / "e2e");
}

int answerKeys(long first, long each) {
  struct termios raw;
  if (::tcgetattr(STDIN_FILENO, &raw) != 0) return 1;
  ::cfmakeraw(&raw);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  auto answer = [](char c, long bytes) {
    std::string out = "\x1b[H" + std::string(std::size_t(std::max(1L, bytes - 3)), c);
    for (std::size_t done = 0; done < out.size();) {
      ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      done += std::size_t(n);
    }
    return true;
  };
  if (!answer('A', first)) return 1;
  for (char next = 'a';; next = next == 'z' ? 'a' : char(next + 1)) {
    char in[256];
    ssize_t n = ::read(STDIN_FILENO, in, sizeof in);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || std::memchr(in, kRejectKey[0], std::size_t(n))) return 0;
    if (!answer(next, each)) return 1;
  }
}

int saveReports(const std::string& dir, int reports, const std::string& storeName, int everyMs) {
  const Store& store = storeNamed(storeName);
  struct sigaction stop = {};
  stop.sa_handler = [](int) { gStop = true; };
  stop.sa_flags = SA_RESTART;  // a save under way finishes
  ::sigaction(SIGTERM, &stop, nullptr);
  store.open(dir, reports);
  // The file service asks the runtime for nothing here; a console is there all the same.
  FakeClock clock;
  DrivenConsole console(clock);
  installConsole(console, clock);
  const SteadyClock::time_point t0 = SteadyClock::now();
  long saves = 0;
  double slowest = 0;  // seconds
  std::uint64_t next = 0x9E3779B97F4A7C15ULL;
  while (!gStop) {
    const SteadyClock::time_point started = SteadyClock::now();
    next = next * 6364136223846793005ULL + 1442695040888963407ULL;
    REPORTS.get(std::int32_t(1 + (next >> 33) % std::uint64_t(reports)));
    if (clip(errorText()).empty()) {
      // As the report form changes a record: another definition file, the same key.
      std::string def = REP.RPT_DEF.clip();
      if (!def.empty()) def.back() = def.back() == 'F' ? 'G' : 'F';
      REP.RPT_DEF = def;
      REPORTS.change();
    }
    if (!clip(errorText()).empty()) {
      std::printf("failed %s\n", errorText().c_str());
      return 1;
    }
    slowest = std::max(slowest, std::chrono::duration<double>(SteadyClock::now() - started).count());
    if (++saves == 1) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
    next = next * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::uint64_t meanUs = std::uint64_t(everyMs) * 1000;
    if (meanUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(meanUs / 2 + (next >> 33) % (meanUs + 1)));
  }
  std::printf("saves %ld %.3f %.4f\n", saves, std::chrono::duration<double>(SteadyClock::now() - t0).count(), slowest);
  return 0;
}

}  // namespace kx::bench
