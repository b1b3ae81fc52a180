// A catalogue survives the program being killed at any moment: a child process writes reports with
// memos through the file service and is killed with SIGKILL; afterwards the file opens, SQLite finds
// it whole, and it holds every change the child saw succeed (and at most the one it was making).
//
// KX_CRASH_ROUNDS sets the number of kills (200 by default), KX_CRASH_SEED the seed of what is
// written and of when the kills fall (a fixed one by default; "random" for one drawn afresh, as
// the soak does: ctest -L soak). Where a kill lands within a write still varies from run to run.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "data/reports.h"
#include "runtime/files/data_file.h"
#include "tests/testing/run_settings.h"
#include "tests/testing/temp_dir.h"

namespace kx {
namespace {

using testing::envNumber;
using testing::envSeed;

// ---- What a report holds, made from a seed, so that a message through the pipe stays small.

struct Content {
  std::string descr, rptPath, rptDef, datPath, dataDef, memo;  // code page 437, no trailing blanks
};

std::string word(std::mt19937& rng, int maxLen) {
  // Mostly letters, some code page 437 characters above 127 (é, ░) that the file stores as UTF-8.
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.\\\x82\xB0\x9C";
  int n = 1 + int(rng() % maxLen);
  std::string w;
  for (int i = 0; i < n; ++i) w += alphabet[rng() % alphabet.size()];
  return w;
}

Content contentOf(std::uint32_t seed) {
  std::mt19937 rng(seed);
  Content c;
  // Few distinct descriptions, so that the description key holds runs of equal values.
  c.descr = "Report " + std::to_string(rng() % 8);
  c.rptPath = word(rng, 55);
  c.rptDef = word(rng, 12);
  c.datPath = word(rng, 55);
  c.dataDef = word(rng, 12);
  // From no memo at all to a full one of 53 lines of 60, so that some writes span several pages.
  int lines = int(rng() % 4 == 0 ? 53 : rng() % 12);
  for (int i = 0; i < lines; ++i) {
    if (i) c.memo += '\n';
    if (rng() % 5) c.memo += word(rng, 60);
  }
  while (!c.memo.empty() && c.memo.back() == '\n') c.memo.pop_back();
  return c;
}

void fillBuffer(std::uint32_t seed) {
  Content c = contentOf(seed);
  REP.DESCR = c.descr;
  REP.RPT_PATH = c.rptPath;
  REP.RPT_DEF = c.rptDef;
  REP.DAT_PATH = c.datPath;
  REP.DATA_DEF = c.dataDef;
  REP.INSTRUCT = c.memo;
}

bool bufferHolds(std::uint32_t seed, std::int32_t rptin) {
  Content c = contentOf(seed);
  return REP.DESCR == c.descr && REP.RPT_PATH == c.rptPath && REP.RPT_DEF == c.rptDef && REP.DAT_PATH == c.datPath &&
         REP.DATA_DEF == c.dataDef && REP.INSTRUCT == c.memo && REP.RPTIN == rptin;
}

// ---- The child's side

// Told through the pipe: an intent before each write, an acknowledgement once it returned well.
// Smaller than PIPE_BUF, so each message arrives whole or not at all.
struct Message {
  char kind;         // 'I' intent, 'A' acknowledged
  char op;           // 'a' add, 'c' change, 'r' remove
  std::int32_t pos;  // 0 in the intent of an add: the position is not known yet
  std::uint32_t seed;
  std::int32_t rptin;
};

void tell(int fd, Message m) {
  if (::write(fd, &m, sizeof m) != sizeof m) _exit(5);
}

// Writes until it is killed, starting from the reports the parent knows of. Exits with a status of
// its own where the file service fails, which the parent reports.
[[noreturn]] void writer(int fd, std::uint32_t seed, std::vector<std::int32_t> positions, std::int32_t highest) {
  std::mt19937 rng(seed);
  REPORTS.open();
  if (errorCode() == kFileNotFound) REPORTS.create();
  if (errorCode() != kNoError) _exit(3);
  for (int i = 0; i < 100000; ++i) {
    unsigned roll = rng() % 100;
    // Around 30 reports: enough for runs of equal descriptions, few enough to check quickly.
    char op = positions.empty() || roll < 40 ? 'a' : roll < 75 || positions.size() < 20 ? 'c' : 'r';
    if (positions.size() > 40 && op == 'a') op = 'r';
    std::uint32_t contentSeed = rng();
    std::size_t pick = positions.empty() ? 0 : rng() % positions.size();
    if (op == 'a') {
      REPORTS.clear();
      fillBuffer(contentSeed);
      REP.RPTIN = ++highest;
      tell(fd, {'I', 'a', 0, contentSeed, REP.RPTIN});
      REPORTS.add();
      if (errorCode() != kNoError) _exit(4);
      positions.push_back(REPORTS.position());
      tell(fd, {'A', 'a', REPORTS.position(), contentSeed, REP.RPTIN});
      continue;
    }
    std::int32_t pos = positions[pick];
    REPORTS.get(pos);
    if (errorCode() != kNoError) _exit(6);
    if (op == 'c') {
      fillBuffer(contentSeed);  // the instruction number stays as it was read
      tell(fd, {'I', 'c', pos, contentSeed, REP.RPTIN});
      REPORTS.change();
    } else {
      tell(fd, {'I', 'r', pos, 0, REP.RPTIN});
      REPORTS.remove();
      positions.erase(positions.begin() + std::ptrdiff_t(pick));
    }
    if (errorCode() != kNoError) _exit(4);
    tell(fd, {'A', op, pos, contentSeed, REP.RPTIN});
  }
  _exit(0);
}

// ---- The parent's side

struct Stored {
  std::uint32_t seed;
  std::int32_t rptin;
};
using Model = std::map<std::int32_t, Stored>;

void applyTo(Model& model, const Message& m) {
  if (m.op == 'r')
    model.erase(m.pos);
  else
    model[m.pos] = {m.seed, m.rptin};
}

struct Round {
  int status = 0;  // the child's wait status
  int acknowledged = 0;
  std::optional<Message> inFlight;  // an intent that was never acknowledged
};

// Starts a writer, lets it acknowledge `acknowledgedFirst` writes, kills it `delay` later, and
// brings the model up to what it acknowledged. Counting writes first keeps the kills in the middle
// of the work however slow the machine is.
Round killWriter(Model& model, std::uint32_t seed, int acknowledgedFirst, std::chrono::microseconds delay) {
  Round round;
  std::vector<std::int32_t> positions;
  std::int32_t highest = 0;
  for (const auto& [pos, stored] : model) {
    positions.push_back(pos);
    highest = std::max(highest, stored.rptin);
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return round;
  }
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    writer(fds[1], seed, std::move(positions), highest);
  }
  ::close(fds[1]);
  auto killAt = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  Message m;
  std::size_t have = 0;
  auto take = [&](bool wait) {
    // Reads what the child has said so far; returns false at end of the pipe.
    pollfd p{fds[0], POLLIN, 0};
    int timeout = 0;
    if (wait) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(killAt - std::chrono::steady_clock::now());
      timeout = int(std::max<long>(0, left.count()));
    }
    if (wait && ::poll(&p, 1, timeout) <= 0) return true;
    ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&m) + have, sizeof m - have);
    if (n <= 0) return false;
    have += std::size_t(n);
    if (have == sizeof m) {
      have = 0;
      if (m.kind == 'I') {
        round.inFlight = m;
      } else {
        round.inFlight.reset();
        applyTo(model, m);
        ++round.acknowledged;
      }
    }
    return true;
  };
  bool open = true;
  while (open && round.acknowledged < acknowledgedFirst && std::chrono::steady_clock::now() < killAt) open = take(true);
  killAt = std::chrono::steady_clock::now() + delay;
  while (open && std::chrono::steady_clock::now() < killAt) open = take(true);
  ::kill(child, SIGKILL);
  ::waitpid(child, &round.status, 0);
  while (take(false)) {
  }
  ::close(fds[0]);
  return round;
}

// What the file holds, read as the program reads it: every record in description order.
using Found = std::map<std::int32_t, ReportsRecord>;

std::optional<Found> readBack(std::string& problem) {
  // As start-up opens it: a missing file made, damaged keys rebuilt.
  REPORTS.open();
  if (errorCode() == kFileNotFound) REPORTS.create();
  if (errorCode() == kKeysDamaged) REPORTS.buildKeys();
  if (errorCode() != kNoError) {
    problem = "open: " + std::to_string(errorCode()) + " " + errorText();
    return std::nullopt;
  }
  Found found;
  REPORTS.setToStart(ReportsRecord::BY_DESCR);
  for (REPORTS.next(); errorCode() == kNoError; REPORTS.next()) {
    // With its memo, which a read in key order leaves out.
    REPORTS.get(REPORTS.position());
    if (errorCode() != kNoError) break;
    found[REPORTS.position()] = REP;
  }
  if (errorCode() != kRecordNotFound) {
    problem = "read: " + errorText();
    return std::nullopt;
  }
  return found;
}

// Whether the file holds what `expected` says, and nothing else.
bool holds(const Model& expected, const Found& found) {
  if (expected.size() != found.size()) return false;
  for (const auto& [pos, want] : expected) {
    auto it = found.find(pos);
    if (it == found.end()) return false;
    REP = it->second;
    if (!bufferHolds(want.seed, want.rptin)) return false;
  }
  return true;
}

std::string integrityCheck() {
  sqlite3* db = nullptr;
  std::string out = "cannot open";
  if (sqlite3_open_v2("REPORTS.DAT", &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    out = "cannot prepare";
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK) {
      out.clear();
      while (sqlite3_step(s) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return out;
}

std::string describe(const Round& r) {
  if (!r.inFlight) return "nothing in flight";
  return std::string("in flight: ") + r.inFlight->op + " at " + std::to_string(r.inFlight->pos);
}

class CrashTest : public ::testing::Test {
 protected:
  CrashTest() { REPORTS.close(); }
  ~CrashTest() override { REPORTS.close(); }

  // After a kill: the file opens, SQLite finds it whole, and it holds what was acknowledged, or
  // that and the change in flight (which is then taken into the model).
  void expectSurvived(Model& model, const Round& round) {
    ASSERT_TRUE(WIFSIGNALED(round.status) && WTERMSIG(round.status) == SIGKILL)
        << "the writer stopped by itself, status " << round.status;
    std::string problem;
    std::optional<Found> found = readBack(problem);
    ASSERT_TRUE(found) << problem;
    ASSERT_EQ(integrityCheck(), "ok");
    if (holds(model, *found)) return;
    if (round.inFlight) {
      Model after = model;
      Message m = *round.inFlight;
      // An add's position is that of the one record the model does not know.
      if (m.op == 'a')
        for (const auto& [pos, record] : *found)
          if (!model.count(pos)) m.pos = pos;
      if (m.pos != 0) applyTo(after, m);
      if (holds(after, *found)) {
        model = after;
        ++keptInFlight;
        return;
      }
    }
    FAIL() << "the file does not hold what was acknowledged (" << model.size() << " reports expected, " << found->size()
           << " found; " << describe(round) << ")";
  }

  testing::TempDir dir;
  long keptInFlight = 0;
};

struct Settings {
  long rounds;
  std::uint32_t seed;
};

Settings settings() {
  Settings run{envNumber("KX_CRASH_ROUNDS", 200), envSeed("KX_CRASH_SEED", 1)};
  // Printed before the run, so that a crash of the test, too, leaves the seed to repeat it with.
  std::cout << "crash: KX_CRASH_SEED=" << run.seed << " KX_CRASH_ROUNDS=" << run.rounds << std::endl;
  return run;
}

TEST_F(CrashTest, EveryAcknowledgedChangeSurvivesAKill) {
  const Settings run = settings();
  SCOPED_TRACE("KX_CRASH_SEED=" + std::to_string(run.seed));
  std::mt19937 rng(run.seed);
  REPORTS.create();
  ASSERT_EQ(errorCode(), kNoError) << errorText();
  REPORTS.close();

  Model model;
  long acknowledged = 0;
  for (long i = 0; i < run.rounds; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    // From before the child has opened the file to a dozen writes into its work.
    Round round = killWriter(model, rng(), int(rng() % 5), std::chrono::microseconds(rng() % 5000));
    acknowledged += round.acknowledged;
    ASSERT_NO_FATAL_FAILURE(expectSurvived(model, round));
    REPORTS.close();
  }
  // Kills must have fallen in the middle of the work, not only before it.
  EXPECT_GT(acknowledged, run.rounds) << "too few writes to say anything";
  RecordProperty("acknowledged", int(acknowledged));
  RecordProperty("kept_in_flight", int(keptInFlight));
}

// Killed while the file is first made and filled: at the next start the file is made again or
// opens as it was left, and never stops the program.
TEST_F(CrashTest, AKillWhileTheFileIsFirstMadeLeavesNothingThatStopsTheProgram) {
  const Settings run = settings();
  SCOPED_TRACE("KX_CRASH_SEED=" + std::to_string(run.seed));
  std::mt19937 rng(run.seed);
  for (long i = 0; i < std::max(20L, run.rounds / 4); ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    std::filesystem::remove("REPORTS.DAT");
    std::filesystem::remove("REPORTS.DAT-journal");
    Model model;
    Round round = killWriter(model, rng(), 0, std::chrono::microseconds(rng() % 5000));
    ASSERT_NO_FATAL_FAILURE(expectSurvived(model, round));
    REPORTS.close();
  }
}

}  // namespace
}  // namespace kx
