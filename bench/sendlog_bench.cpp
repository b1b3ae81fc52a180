// kx_bench_sendlog: the send log's figures, beside their floors, at 1,000 and 1,000,000 entries.
//
//   kx_bench_sendlog DIR KXDATA [SIZE...]
//
// - a key in "Sent Reports" (PgDn and PgUp in turn, each a page read from the log), through the
//   list engine on a console fed as the user types, against its floor: the same page of rows by
//   one prepared SQLite statement on a connection of its own;
// - what the log adds to a run: its entry written before and completed after (two short
//   transactions, synchronous FULL), against the floor of one INSERT and one UPDATE, each its own
//   transaction, on the same file;
// - `kxdata log --csv` of the whole log into /dev/null: seconds and peak memory of the process,
//   against a plain SELECT of every row written out as CSV in this process.
// The logs are made once in DIR/log-SIZE and kept. SQLite files only.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/driven_console.h"
#include "data/sendlog.h"
#include "runtime/files/data_file.h"
#include "runtime/files/data_file_testing.h"
#include "runtime/terminal/keys.h"
#include "runtime/ui/runtime.h"
#include "send/sent_reports_list.h"
#include "sending/send_log.h"
#include "shell/registry.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kx;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string e = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error(sql + ": " + e);
  }
}

// A log of `size` entries, made by the file service and filled in one transaction: 40 users, 500
// reports, four devices, one in twenty failed.
void makeLog(const fs::path& dir, int size) {
  if (fs::exists(dir / "SENDLOG.DAT")) return;
  fs::create_directories(dir);
  fs::current_path(dir);
  SENDLOG.close();
  SENDLOG.create();
  if (!clip(errorText()).empty()) throw std::runtime_error("create: " + errorText());
  SENDLOG.close();
  sqlite3* db = nullptr;
  sqlite3_open("SENDLOG.DAT", &db);
  exec(db, "PRAGMA synchronous = OFF; BEGIN");
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO SENDLOG (NEWEST, STARTED, ENDED, WHO, HOST, TERMINAL, VIA, REPORT, DESCR, RPTIN, "
                     "PORT, PORTDES, REPORT_ARG, DATA_ARG, DEVICE_ARG, ENDING, CODE, WHY) VALUES (?1, ?2, ?2 + 3.5, "
                     "?3, 'host1', '/dev/pts/3', 'F4', ?4, ?5, ?4, ?6, 'Laser printer', '/srv/reports/' || ?4 || "
                     "'.DEF', '/srv/data/CUST.DBD', 'O=' || ?6, 'exit', ?7, '')",
                     -1, &s, nullptr);
  const char* ports[] = {"LPT1", "LPT2", "CON", "REPORT.PRN"};
  for (int i = 0; i < size; ++i) {
    const std::string who = "user" + std::to_string(i % 40), descr = "Report " + std::to_string((i * 7919) % 500);
    sqlite3_bind_int(s, 1, -1 - i);
    sqlite3_bind_double(s, 2, 1.7e9 + i * 30.0);
    sqlite3_bind_text(s, 3, who.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 4, (i * 7919) % 500 + 1);
    sqlite3_bind_text(s, 5, descr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 6, ports[i % 4], -1, SQLITE_STATIC);
    sqlite3_bind_int(s, 7, i % 20 == 0 ? 2 : 0);
    if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  exec(db, "COMMIT");
  sqlite3_close(db);
}

// ---- A key in Sent Reports

// Seconds per key, and statements per key, of PgDn and PgUp in turn on the list, page after page.
std::pair<double, double> engineKey(int keys) {
  FakeClock clock;
  bench::DrivenConsole console(clock);
  installConsole(console, clock);
  prepareKxShell();
  std::vector<double> times;
  long pressed = 0, statements = 0, before = 0;
  bool timing = false;
  Clock::time_point t0;
  console.onRead = [&] {
    if (timing) t0 = Clock::now();
  };
  console.onIdle = [&](bench::DrivenConsole& c) {
    if (timing) {
      times.push_back(since(t0));
      statements += DataFileTesting::statementCount(SENDLOG) - before;
      timing = false;
    }
    if (pressed == keys + 2) {
      c.press(kReject);
      return;
    }
    // Five pages on, five back: every key a page read.
    c.press(pressed % 10 < 5 ? kPgDn : kPgUp);
    before = DataFileTesting::statementCount(SENDLOG);
    timing = ++pressed > 2;  // the first two settle the list
  };
  SHO_SENDLOG();
  return {median(times), double(statements) / double(std::max<std::size_t>(times.size(), 1))};
}

// The floor: the same pages by one prepared statement each, 14 rows of the fields a row shows.
double floorKey(int keys) {
  sqlite3* db = nullptr;
  sqlite3_open_v2("SENDLOG.DAT", &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt *next = nullptr, *prev = nullptr;
  const std::string cols = "SELECT POSITION, NEWEST, STARTED, WHO, DESCR, PORTDES, ENDING, CODE FROM SENDLOG ";
  sqlite3_prepare_v3(db, (cols + "WHERE NEWEST > ?1 ORDER BY NEWEST LIMIT 14").c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                     &next, nullptr);
  sqlite3_prepare_v3(db, (cols + "WHERE NEWEST < ?1 ORDER BY NEWEST DESC LIMIT 14").c_str(), -1,
                     SQLITE_PREPARE_PERSISTENT, &prev, nullptr);
  std::vector<double> times;
  std::int64_t top = INT32_MIN, bottom = INT32_MIN;
  std::vector<std::string> keep;
  for (int k = 0; k < keys + 2; ++k) {
    const bool down = k % 10 < 5;
    sqlite3_stmt* s = down ? next : prev;
    const Clock::time_point t0 = Clock::now();
    sqlite3_bind_int64(s, 1, down ? bottom : top);
    keep.clear();
    std::int64_t first = 0, last = 0;
    int n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      const std::int64_t v = sqlite3_column_int64(s, 1);
      if (n++ == 0) first = v;
      last = v;
      for (int c = 3; c <= 6; ++c) keep.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, c)));
    }
    sqlite3_reset(s);
    if (n > 0) {
      top = down ? first : last;
      bottom = down ? last : first;
    }
    if (k >= 2) times.push_back(since(t0));
  }
  sqlite3_finalize(next);
  sqlite3_finalize(prev);
  sqlite3_close(db);
  return median(times);
}

// ---- The log around a run

double logAroundARun(int runs) {
  SendLog log(StorePlace::files());
  SendFacts facts{.via = Via::F4,
                  .report = 7,
                  .descr = "Month-end Sales",
                  .rptin = 7,
                  .port = "LPT1",
                  .portdes = "Laser printer",
                  .args = {"/srv/reports/SALES.DEF", "/srv/data/CUST.DBD", "O=LPT1"}};
  const Sender who{"anna", "host1", "/dev/pts/3"};
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const Clock::time_point t0 = Clock::now();
    if (!log.begin(facts, who) || !log.complete({ChildEnding::Exited, 0, false}))
      throw std::runtime_error("log: " + log.why());
    times.push_back(since(t0));
  }
  return median(times);
}

double rawAroundARun(int runs) {
  sqlite3* db = nullptr;
  sqlite3_open("SENDLOG.DAT", &db);
  exec(db, "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL");
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const Clock::time_point t0 = Clock::now();
    exec(db,
         "BEGIN IMMEDIATE; INSERT INTO SENDLOG (NEWEST, STARTED, WHO, DESCR) VALUES ((SELECT min(NEWEST) - 1 FROM "
         "SENDLOG), julianday('now'), 'anna', 'Month-end Sales'); COMMIT");
    exec(db, "BEGIN IMMEDIATE; UPDATE SENDLOG SET ENDED = julianday('now'), ENDING = 'exit' WHERE POSITION = " +
                 std::to_string(sqlite3_last_insert_rowid(db)) + "; COMMIT");
    times.push_back(since(t0));
  }
  sqlite3_close(db);
  return median(times);
}

// ---- kxdata log --csv

struct Run {
  double seconds = 0, mib = 0;
};

Run kxdataCsv(const std::string& kxdata) {
  std::fflush(nullptr);  // nothing of this program's output twice, by the child too
  const Clock::time_point t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    execl(kxdata.c_str(), kxdata.c_str(), "log", "--csv", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage use{};
  wait4(pid, &status, 0, &use);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("kxdata log --csv failed");
  return {since(t0), double(use.ru_maxrss) / 1024.0};
}

Run rawCsv() {
  const Clock::time_point t0 = Clock::now();
  std::FILE* out = std::fopen("/dev/null", "w");
  sqlite3* db = nullptr;
  sqlite3_open_v2("SENDLOG.DAT", &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM SENDLOG ORDER BY NEWEST", -1, &s, nullptr);
  const int n = sqlite3_column_count(s);
  while (sqlite3_step(s) == SQLITE_ROW) {
    for (int c = 0; c < n; ++c) {
      const unsigned char* t = sqlite3_column_text(s, c);
      std::fprintf(out, c ? ",%s" : "%s", t ? reinterpret_cast<const char*>(t) : "");
    }
    std::fputc('\n', out);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  std::fclose(out);
  return {since(t0), 0};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kx_bench_sendlog DIR KXDATA [SIZE...]\n");
    return 2;
  }
  const fs::path dir = fs::absolute(argv[1]);
  const std::string kxdata = fs::absolute(argv[2]).string();
  std::vector<int> sizes;
  for (int i = 3; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 1000000};
  try {
    std::printf("\nThe send log (SQLite)\n");
    std::printf("%-44s %10s %12s %10s %8s\n", "", "entries", "KX Shell", "floor", "ratio");
    for (int size : sizes) {
      const fs::path at = dir / ("log-" + std::to_string(size));
      std::fprintf(stderr, "bench: the send log of %d entries in %s\n", size, at.c_str());
      makeLog(at, size);
      fs::current_path(at);
      SENDLOG.close();
      // Five rounds of each, side by side, so that a busy moment spreads over both.
      std::vector<double> keys, floors, aroundKx, aroundRaw;
      double statements = 0;
      for (int round = 0; round < 5; ++round) {
        const auto [k, st] = engineKey(2000);
        keys.push_back(k);
        statements = st;
        floors.push_back(floorKey(2000));
        SENDLOG.close();
      }
      const double key = median(keys), keyFloor = median(floors);
      std::printf("%-44s %10d %9.1f us %7.1f us %8.2f\n", "Sent Reports: a key (PgDn, PgUp)", size, key * 1e6,
                  keyFloor * 1e6, key / keyFloor);
      std::printf("%-44s %10d %12.1f\n", "  store statements a key", size, statements);
      SENDLOG.close();
      // Around a run: on a copy, so the log stays as made.
      fs::copy_file(at / "SENDLOG.DAT", at / "scratch.DAT", fs::copy_options::overwrite_existing);
      const fs::path scratch = at / "scratch";
      fs::create_directories(scratch);
      fs::rename(at / "scratch.DAT", scratch / "SENDLOG.DAT");
      fs::current_path(scratch);
      for (int round = 0; round < 5; ++round) {
        aroundKx.push_back(logAroundARun(10));
        aroundRaw.push_back(rawAroundARun(10));
      }
      const double around = median(aroundKx), raw = median(aroundRaw);
      std::printf("%-44s %10d %9.2f ms %7.2f ms %8.2f\n", "The log around a run (two transactions)", size, around * 1e3,
                  raw * 1e3, around / raw);
      fs::current_path(at);
      fs::remove_all(scratch);
      const Run kx = kxdataCsv(kxdata), floor = rawCsv();
      std::printf("%-44s %10d %10.2f s %8.2f s %8.2f\n", "kxdata log --csv, the whole log", size, kx.seconds,
                  floor.seconds, kx.seconds / floor.seconds);
      std::printf("%-44s %10d %9.1f MiB\n", "  its peak memory", size, kx.mib);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kx_bench_sendlog: %s\n", e.what());
    return 1;
  }
  return 0;
}
