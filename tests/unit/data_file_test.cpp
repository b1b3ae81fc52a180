// The file service: the cursor against a reference model, the open conditions, writes and their
// transactions, and values that come into the files from outside.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/files/busy_wait.h"
#include "runtime/files/data_file.h"
#include "runtime/files/data_file_testing.h"
#include "runtime/files/store_place.h"
#include "runtime/terminal/cp437.h"
#include "runtime/terminal/script_console.h"
#include "runtime/ui/command.h"
#include "runtime/ui/runtime.h"
#include "runtime/ui/window.h"
#include "tests/testing/catalogue.h"
#include "tests/testing/pg_database.h"
#include "tests/testing/sql.h"
#include "tests/testing/temp_dir.h"

namespace kx {
namespace {

using testing::Sql;

// ---- Test helpers

std::string bytesOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

class DataFileTest : public ::testing::Test {
 protected:
  DataFileTest() { reset(); }
  ~DataFileTest() override { reset(); }
  static void reset() {
    REPORTS.close();
    ROZODI.close();
    REP = ReportsRecord{};
    KXP = RozodiRecord{};
  }
  // A REPORTS.DAT made by the file service, holding one report, and closed.
  static void makeReports() {
    REPORTS.create();
    ASSERT_EQ(errorCode(), kNoError) << errorText();
    REPORTS.clear();
    REP.DESCR = "Sales";
    REP.RPTIN = 1;
    REP.INSTRUCT = "Print twice";
    REPORTS.add();
    ASSERT_EQ(errorCode(), kNoError) << errorText();
    REPORTS.close();
  }
  testing::TempDir dir;
};

// ---- The cursor against a model

// A record as the model knows it, as stored (UTF-8); both files' fields in one.
struct ModelRecord {
  std::int32_t pos = 0;
  std::string descr;
  std::int32_t rptin = 0;
  std::string port, portdes;
  double ord = 0;
};

using Component = std::variant<double, std::string>;
using ModelKey = std::vector<Component>;

// What SQLite's NOCASE does: ASCII letters folded to lower case, everything else by byte.
std::string noCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// A stored text as a field of the buffer shows it, and the buffer's text as the file stores it.
template <int N>
Text<N> shown(const std::string& utf8) {
  return Text<N>(utf8ToCp437(utf8));
}
template <int N>
std::string stored(const Text<N>& t) {
  return cp437ToUtf8(t.clip());
}

struct KeyUnderTest {
  const char* name;
  DataFile* file;
  KeyId key;
  std::function<ModelKey(const ModelRecord&)> keyOf;     // as stored, in the key's order
  std::function<void(const ModelRecord&)> putKey;        // the key fields into the buffer, as shown
  std::function<ModelKey()> bufferKey;                   // the buffer's key fields, as the file stores them
  std::function<bool(const ModelRecord&)> bufferShows;   // they are this record's key as the buffer shows it
  std::function<bool(const ModelRecord&)> bufferHolds;   // the buffer holds this record
};

// Small pools, so that keys repeat a lot; and keys the buffer cannot show as stored: trailing
// blanks, text beyond the field's width (two that differ only there), characters outside the code
// page, and a stored '?' that shows like one of them.
const std::string kLongL = std::string(50, 'L');
const std::vector<std::string> kDescrs = {
    "Sales", "sales", "SALES", "Stock", "stock list", "Alpha", "alpha", "", "Zeta", "Sales 2", "_under",
    "Sales  ", kLongL + "1", kLongL + "2", "\xC5\x81\xC3\xB3" "dz", "?\xC3\xB3" "dz"};
const std::vector<std::string> kPorts = {"LPT1", "lpt1", "COM1", "", "FILE", "PRINTER-ON-FLOOR-1", "PRINTER-ON-FLOOR-2"};
const std::vector<double> kOrders = {-1, 0, 1, 1.5, 2};

std::vector<KeyUnderTest> keysUnderTest() {
  auto reportsHold = [](const ModelRecord& r) { return REP.DESCR == shown<50>(r.descr) && REP.RPTIN == r.rptin; };
  auto rozodiHold = [](const ModelRecord& r) {
    return KXP.PORT == shown<14>(r.port) && KXP.PORTDES == r.portdes && KXP.PORTORD == r.ord;
  };
  auto sameNoCase = [](const std::string& a, const std::string& b) { return noCase(a) == noCase(b); };
  return {
      {"REPORTS BY_DESCR", &REPORTS, ReportsRecord::BY_DESCR,
       [](const ModelRecord& r) { return ModelKey{noCase(r.descr)}; },
       [](const ModelRecord& r) { REP.DESCR = shown<50>(r.descr); },
       [] { return ModelKey{noCase(stored(REP.DESCR))}; },
       [=](const ModelRecord& r) { return sameNoCase(shown<50>(r.descr).str(), REP.DESCR.str()); }, reportsHold},
      {"REPORTS RPTIN_KEY", &REPORTS, ReportsRecord::RPTIN_KEY,
       [](const ModelRecord& r) { return ModelKey{double(r.rptin)}; },
       [](const ModelRecord& r) { REP.RPTIN = r.rptin; }, [] { return ModelKey{double(REP.RPTIN)}; },
       [](const ModelRecord& r) { return REP.RPTIN == r.rptin; }, reportsHold},
      {"ROZODI BY_PORT", &ROZODI, RozodiRecord::BY_PORT,
       [](const ModelRecord& r) { return ModelKey{r.ord, r.port}; },
       [](const ModelRecord& r) {
         KXP.PORTORD = r.ord;
         KXP.PORT = shown<14>(r.port);
       },
       [] { return ModelKey{KXP.PORTORD, stored(KXP.PORT)}; },
       [](const ModelRecord& r) { return KXP.PORTORD == r.ord && KXP.PORT == shown<14>(r.port); }, rozodiHold},
      {"ROZODI BY_PORTU", &ROZODI, RozodiRecord::BY_PORTU,
       [](const ModelRecord& r) { return ModelKey{r.ord}; },
       [](const ModelRecord& r) { KXP.PORTORD = r.ord; }, [] { return ModelKey{KXP.PORTORD}; },
       [](const ModelRecord& r) { return KXP.PORTORD == r.ord; }, rozodiHold},
  };
}

// Fills a file with `count` records drawn from the pools, about one in six left out so that
// positions have gaps. Put at their positions by a store of their own in one transaction, beside
// the file service (the files in the current directory, or `database` on the server): the
// service's own writes sync each record, far too slow for a few hundred.
std::vector<ModelRecord> fillRandomFile(DataFile& file, std::mt19937& rng, int count, const std::string& database) {
  file.create();
  EXPECT_EQ(errorCode(), kNoError) << errorText();
  file.close();
  std::vector<ModelRecord> all;
  std::vector<int> numbers(count);
  for (int i = 0; i < count; ++i) numbers[i] = i * 3 + 1;
  std::shuffle(numbers.begin(), numbers.end(), rng);
  for (int i = 0; i < count; ++i) {
    ModelRecord r;
    r.pos = i + 1;
    if (&file == &REPORTS) {
      r.descr = kDescrs[rng() % kDescrs.size()];
      r.rptin = numbers[i];
    } else {
      r.port = kPorts[rng() % kPorts.size()];
      r.ord = kOrders[rng() % kOrders.size()];
      r.portdes = "Device " + std::to_string(i);
    }
    all.push_back(r);
  }
  auto store = std::move(makeStores(chooseStorePlace({.database = database}), {file.decl()}).front());
  EXPECT_TRUE(store->open().ok());
  EXPECT_TRUE(store->beginWrites().ok());
  std::vector<ModelRecord> kept;
  for (const auto& r : all) {
    if (rng() % 6 == 0) continue;
    kept.push_back(r);
    const Value e = Value::ofText("");
    Row row{r.pos, {}, std::nullopt};
    if (&file == &REPORTS)
      row.fields = {Value::ofText(r.descr), e, e, e, e, Value::ofInteger(r.rptin)};
    else
      row.fields = {Value::ofText(r.port), Value::ofText(r.portdes), Value::ofReal(r.ord)};
    EXPECT_TRUE(store->put(row).ok());
  }
  FileStatus done = store->endWrites(true);
  EXPECT_TRUE(done.ok()) << done.text;
  return kept;
}

// The cursor of the model: the start of the key, or a point (key, position) that is itself
// ahead and behind (inclusive) or not.
struct ModelCursor {
  bool atStart = true;
  ModelKey key;
  std::int64_t pos = 0;
  bool inclusive = false;
};

// A key, on the files or on the server.
class CursorModelTest : public DataFileTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {
 protected:
  CursorModelTest() {
    if (std::get<1>(GetParam())) {
      server = std::make_unique<testing::PgDatabase>();
      keepDataFilesOn(server->conninfo());
    }
  }
  ~CursorModelTest() override {
    reset();
    keepDataFilesOn("");
  }
  // A file made afresh.
  void removeFile(const DataFile& file) {
    if (server)
      server->exec("DROP SCHEMA IF EXISTS kxshell CASCADE");
    else
      std::remove(file.name().c_str());
  }
  std::string database() const { return server ? server->conninfo() : ""; }

  std::unique_ptr<testing::PgDatabase> server;
};

// Random interleavings of every cursor operation, with the read-ahead changed now and then (so
// that rows come one at a time or in batches of every size), the snapshot ended between reads,
// and reads by position in between, which leave the cursor alone.
TEST_P(CursorModelTest, EveryStepAgreesWithTheModel) {
  KeyUnderTest k = keysUnderTest()[std::get<0>(GetParam())];
  SCOPED_TRACE(k.name);
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    reset();
    removeFile(*k.file);
    std::mt19937 rng(seed);
    std::vector<ModelRecord> records = fillRandomFile(*k.file, rng, 300, database());
    k.file->open();
    ASSERT_EQ(errorCode(), kNoError) << errorText();
    k.file->keyHint(k.key, 0.25);
    k.file->setToStart(k.key);

    // The model: every record's (key, position), sorted the way the key orders them.
    struct Entry {
      ModelKey key;
      std::int64_t pos;
      const ModelRecord* rec;
      bool operator<(const Entry& o) const { return key != o.key ? key < o.key : pos < o.pos; }
    };
    std::vector<Entry> order;
    for (const auto& r : records) order.push_back({k.keyOf(r), r.pos, &r});
    std::sort(order.begin(), order.end());
    ModelCursor cur;
    std::optional<ModelRecord> lastRead;

    auto ahead = [&]() -> const ModelRecord* {
      if (order.empty()) return nullptr;
      if (cur.atStart) return order.front().rec;
      Entry p{cur.key, cur.pos, nullptr};
      auto it = cur.inclusive ? std::lower_bound(order.begin(), order.end(), p)
                              : std::upper_bound(order.begin(), order.end(), p);
      return it == order.end() ? nullptr : it->rec;
    };
    auto behind = [&]() -> const ModelRecord* {
      if (order.empty()) return nullptr;
      if (cur.atStart) return order.back().rec;
      Entry p{cur.key, cur.pos, nullptr};
      auto it = cur.inclusive ? std::upper_bound(order.begin(), order.end(), p)
                              : std::lower_bound(order.begin(), order.end(), p);
      return it == order.begin() ? nullptr : std::prev(it)->rec;
    };
    auto atPosition = [&](std::int64_t pos) -> const ModelRecord* {
      for (const auto& r : records)
        if (r.pos == pos) return &r;
      return nullptr;
    };
    auto pick = [&]() -> const ModelRecord& { return records[rng() % records.size()]; };
    // A key value that may or may not be on file.
    auto anyKey = [&]() {
      ModelRecord r = pick();
      r.descr = kDescrs[rng() % kDescrs.size()] + (rng() % 4 == 0 ? "x" : "");
      r.rptin = int(rng() % 1000);
      r.ord = kOrders[rng() % kOrders.size()] + (rng() % 4 == 0 ? 0.25 : 0);
      r.port = kPorts[rng() % kPorts.size()];
      return r;
    };

    for (int step = 0; step < 3000; ++step) {
      int op = int(rng() % 100);
      std::string what;
      if (op < 4) {
        what = "setToStart";
        k.file->setToStart(k.key);
        cur = ModelCursor{};
        lastRead.reset();
      } else if (op < 10) {
        ModelRecord r = anyKey();
        what = "setToKey";
        k.file->clear();
        k.putKey(r);
        k.file->setToKey(k.key);
        cur = ModelCursor{false, k.bufferKey(), std::numeric_limits<std::int64_t>::min(), true};
        lastRead.reset();
      } else if (op < 20) {
        // Mostly a record's own (key, position), as a list anchors on its page; sometimes a
        // position that no record of that key has. A record that shows the key put in the buffer
        // is stood on by its key as stored.
        ModelRecord r = rng() % 3 ? pick() : anyKey();
        std::int32_t pos = rng() % 3 ? r.pos : std::int32_t(rng() % 400);
        what = "setToKey(pos " + std::to_string(pos) + ")";
        if (rng() % 4 == 0) {
          // First a read on the file's other key, as the lists' look for the highest number does.
          k.file->setToStart(KeyId{1 - k.key.index});
          k.file->previous();
        }
        k.file->clear();
        k.putKey(r);
        k.file->setToKey(k.key, pos);
        const ModelRecord* there = atPosition(pos);
        cur = ModelCursor{false, there && k.bufferShows(*there) ? k.keyOf(*there) : k.bufferKey(), pos, true};
        lastRead.reset();
      } else if (op < 24) {
        // Twice at times: a second step back stays where the first one went.
        what = "stepBack";
        for (unsigned n = 1 + rng() % 2; n > 0; --n) k.file->stepBack();
        if (lastRead) cur = ModelCursor{false, k.keyOf(*lastRead), lastRead->pos, true};
        continue;  // it leaves the error of the read before it alone
      } else if (op < 27) {
        const int sizes[] = {1, 2, 3, 14, 40};
        what = "readAhead";
        k.file->readAhead(sizes[rng() % 5]);
        continue;
      } else if (op < 30) {
        what = "endReadSnapshot";
        k.file->endReadSnapshot();
        continue;
      } else if (op < 33) {
        const ModelRecord& r = pick();
        what = "get(" + std::to_string(r.pos) + ")";
        k.file->get(r.pos);
        ASSERT_EQ(errorCode(), kNoError) << what << " at step " << step << ": " << errorText();
        EXPECT_TRUE(k.bufferHolds(r)) << what << " at step " << step;
        continue;
      } else if (op < 42) {
        what = "atEnd";
        EXPECT_EQ(k.file->atEnd(), ahead() == nullptr) << what << " at step " << step;
        continue;
      } else if (op < 51) {
        what = "atBeginning";
        EXPECT_EQ(k.file->atBeginning(), behind() == nullptr) << what << " at step " << step;
        continue;
      } else {
        bool forward = op < 77;
        what = forward ? "next" : "previous";
        const ModelRecord* want = forward ? ahead() : behind();
        ReportsRecord repBefore = REP;
        RozodiRecord kxpBefore = KXP;
        std::int32_t posBefore = k.file->position();
        forward ? k.file->next() : k.file->previous();
        if (want) {
          ASSERT_EQ(errorCode(), kNoError) << what << " at step " << step << ": " << errorText();
          ASSERT_EQ(k.file->position(), want->pos) << what << " at step " << step;
          EXPECT_TRUE(k.bufferHolds(*want)) << what << " at step " << step;
          lastRead = *want;
          cur = ModelCursor{false, k.keyOf(*want), want->pos, false};
        } else {
          ASSERT_EQ(errorCode(), kRecordNotFound) << what << " at step " << step;
          EXPECT_FALSE(errorText().empty());
          EXPECT_EQ(k.file->position(), posBefore);
          EXPECT_TRUE(REP.DESCR == repBefore.DESCR && REP.RPTIN == repBefore.RPTIN);
          EXPECT_TRUE(KXP.PORT == kxpBefore.PORT && KXP.PORTORD == kxpBefore.PORTORD);
        }
        continue;
      }
      ASSERT_EQ(errorCode(), kNoError) << what << " at step " << step << ": " << errorText();
    }
    k.file->releaseHint();
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, CursorModelTest, ::testing::Combine(::testing::Range(0, 4), ::testing::Bool()),
                         [](const auto& info) {
                           std::string n = keysUnderTest()[std::get<0>(info.param)].name;
                           std::replace(n.begin(), n.end(), ' ', '_');
                           return n + (std::get<1>(info.param) ? "_Pg" : "");
                         });

TEST_F(DataFileTest, EmptyFileHasNothingAheadOrBehind) {
  REPORTS.create();
  for (auto set : {+[] { REPORTS.setToStart(ReportsRecord::BY_DESCR); },
                   +[] { REPORTS.clearLow(); REPORTS.setToKey(ReportsRecord::BY_DESCR); }}) {
    set();
    EXPECT_TRUE(REPORTS.atEnd());
    EXPECT_TRUE(REPORTS.atBeginning());
    REPORTS.next();
    EXPECT_EQ(errorCode(), kRecordNotFound);
    REPORTS.previous();
    EXPECT_EQ(errorCode(), kRecordNotFound);
  }
}

TEST_F(DataFileTest, LowestAndHighestBufferValuesBoundTheKey) {
  ROZODI.create();
  for (auto [port, ord] : {std::pair{"B", 2.0}, {"A", -5.0}, {"\xFF\xFF", 9.0}}) {
    ROZODI.clear();
    KXP.PORT = port;
    KXP.PORTORD = ord;
    ROZODI.add();
    ASSERT_EQ(errorCode(), kNoError) << errorText();
  }
  for (KeyId key : {RozodiRecord::BY_PORT, RozodiRecord::BY_PORTU}) {
    ROZODI.clearLow();
    ROZODI.setToKey(key);
    EXPECT_TRUE(ROZODI.atBeginning());
    ROZODI.next();
    EXPECT_EQ(KXP.PORT, "A");
    ROZODI.clearHigh();
    ROZODI.setToKey(key);
    EXPECT_TRUE(ROZODI.atEnd());
    ROZODI.previous();
    EXPECT_EQ(KXP.PORT, "\xFF\xFF");
  }
}

// Values from outside that the buffer cannot show as they are still keep their place in the
// order: a walk through the key meets every record once.
TEST_F(DataFileTest, WalkVisitsEveryRecordOnceWhateverTheStoredKeys) {
  ROZODI.create();
  ROZODI.close();
  {
    Sql sql("ROZODI.DAT");
    sql.exec(
        "INSERT INTO ROZODI (PORT, PORTORD) VALUES ('A', 'abc'), ('B', 'abc'), ('C', 1), ('\xC5\x81' || 'x', 1),"
        " ('?x', 1), ('" + std::string(20, 'L') + "1', 2), ('" + std::string(20, 'L') + "2', 2), ('D', X'00');");
  }
  ROZODI.open();
  ASSERT_EQ(errorCode(), kNoError) << errorText();
  for (bool forward : {true, false}) {
    std::vector<std::int32_t> seen;
    ROZODI.setToStart(RozodiRecord::BY_PORT);
    while (!(forward ? ROZODI.atEnd() : ROZODI.atBeginning())) {
      forward ? ROZODI.next() : ROZODI.previous();
      ASSERT_EQ(errorCode(), kNoError);
      seen.push_back(ROZODI.position());
      // As a list does: anchor on the record just read, by what the buffer shows.
      ROZODI.setToKey(RozodiRecord::BY_PORT, ROZODI.position());
      forward ? ROZODI.next() : ROZODI.previous();
      ASSERT_EQ(ROZODI.position(), seen.back());
      ASSERT_LE(seen.size(), 8u);
    }
    // By PORTORD, numbers before text before blobs; then PORT by byte.
    std::vector<std::int32_t> want = {5, 3, 4, 6, 7, 1, 2, 8};
    if (!forward) std::reverse(want.begin(), want.end());
    EXPECT_EQ(seen, want);
  }
}

// ---- Read snapshots

// The reads between two waits share one snapshot; every wait for a key, and every hand-over to a
// child program, ends it: another program's write goes through while KX Shell waits, and no row
// read before the wait (the batch held more than the one read) is served after it.
TEST_F(DataFileTest, NoRowReadBeforeAWaitIsServedAfterIt) {
  FakeClock clock;
  ScriptConsole script(clock);
  installConsole(script, clock);
  struct Wait {
    const char* name;
    std::function<void()> wait;
  };
  const std::vector<Wait> waits = {
      {"a key read", [&] {
         script.press('x');
         Window w(WindowDesc{.rows = 3, .cols = 20, .colour = 0x1F, .help = "", .elements = {Pause{2, 2}}});
         w.accept();
       }},
      {"the typing pause", [] { waitForKey(50); }},
      {"a child program", [] { EXPECT_EQ(runProgram("true", {}), RunOutcome::Succeeded); }},
  };
  for (const Wait& w : waits) {
    SCOPED_TRACE(w.name);
    reset();
    std::remove("REPORTS.DAT");
    testing::makeReports({{"Alpha", 1}, {"Beta", 2}, {"Gamma", 3}});
    REPORTS.readAhead(14);
    REPORTS.setToStart(ReportsRecord::BY_DESCR);
    REPORTS.next();
    ASSERT_EQ(REP.DESCR, "Alpha");
    Sql other("REPORTS.DAT");
    const std::string renumber = "UPDATE REPORTS SET RPTIN = 20 WHERE DESCR = 'Beta'";
    EXPECT_EQ(other.tryExec(renumber), SQLITE_BUSY) << "no snapshot held between two waits";
    w.wait();
    EXPECT_EQ(other.tryExec(renumber), SQLITE_OK) << "the wait left the snapshot open";
    REPORTS.next();
    EXPECT_EQ(REP.DESCR, "Beta");
    EXPECT_EQ(REP.RPTIN, 20);
  }
}

// A list reads only the fields it shows. Nothing else of such a read shows in the buffer (not the
// record before's), nothing can be written from it, and no whole read is served from its rows.
TEST_F(DataFileTest, AReadOfSomeFieldsFillsOnlyThoseAndNeverServesAWholeRead) {
  testing::makeReports({{"Alpha", 1}, {"Beta", 2}, {"Gamma", 3}});
  Sql("REPORTS.DAT").exec("UPDATE REPORTS SET RPT_PATH = 'p/' || DESCR");
  const FieldSet number = REPORTS.fieldsAt({&REP.RPTIN});
  EXPECT_THROW(REPORTS.fieldsAt({&KXP.PORTORD}), std::invalid_argument);
  REPORTS.readAhead(14);
  REPORTS.setToStart(ReportsRecord::BY_DESCR);
  REPORTS.next();
  ASSERT_EQ(REP.RPT_PATH, "p/Alpha");

  REPORTS.next(number);
  EXPECT_EQ(errorCode(), kNoError) << errorText();
  EXPECT_EQ(REP.DESCR, "Beta") << "the key's field comes too";
  EXPECT_EQ(REP.RPTIN, 2);
  EXPECT_EQ(REP.RPT_PATH, "") << "neither the record's nor the one before's";
  EXPECT_EQ(REPORTS.position(), 2);
  for (auto write : {&DataFile::change, &DataFile::remove}) {
    REP.RPT_PATH = "written from a read of one field";
    (REPORTS.*write)();
    EXPECT_EQ(errorCode(), kFileError);
  }
  EXPECT_EQ(Sql("REPORTS.DAT").one("SELECT group_concat(RPT_PATH, ' ') FROM REPORTS"), "p/Alpha p/Beta p/Gamma");

  // Gamma is in hand, read for one field: a whole read asks the store again.
  const long statements = TEST_statementCount(REPORTS);
  REPORTS.next();
  EXPECT_EQ(REP.DESCR, "Gamma");
  EXPECT_EQ(REP.RPT_PATH, "p/Gamma");
  EXPECT_EQ(TEST_statementCount(REPORTS), statements + 1);
  REPORTS.previous(number);
  REPORTS.stepBack();
  REPORTS.previous();
  EXPECT_EQ(REP.DESCR, "Beta");
  EXPECT_EQ(REP.RPT_PATH, "p/Beta") << "stepped back onto a row read for one field";

  // Read whole again, the record can be written.
  REPORTS.previous(number);
  REPORTS.get(REPORTS.position());
  REP.RPT_PATH = "changed";
  REPORTS.change();
  EXPECT_EQ(errorCode(), kNoError) << errorText();
}

// A read by position between two waits is a single statement: on its own it holds nothing.
TEST_F(DataFileTest, AReadByPositionAloneLeavesOthersFreeToWrite) {
  makeReports();
  REPORTS.open();
  REPORTS.get(1);
  EXPECT_EQ(Sql("REPORTS.DAT").tryExec("UPDATE REPORTS SET RPT_PATH = 'x'"), SQLITE_OK);
}

// ---- The memo

// A list reads without the memo. Whatever follows, a memo that was not read is never written: the
// stored one stays byte for byte, also when the record is changed; a memo read with the record is
// written only when edited.
TEST_F(DataFileTest, AMemoIsWrittenOnlyWhenItWasReadAndEdited) {
  makeReports();
  // As another program may have stored it: CR LF, trailing blanks, a character outside the code page.
  const std::string outside = "Print twice  \r\nthen file \xE2\x98\x83\r\n";
  Sql("REPORTS.DAT").exec("UPDATE INSTRUCT SET MEMO = '" + outside + "'");
  auto storedMemo = [] { return Sql("REPORTS.DAT").one("SELECT MEMO FROM INSTRUCT WHERE POSITION = 1"); };
  REPORTS.open();

  REPORTS.setToStart(ReportsRecord::BY_DESCR);
  REPORTS.next();
  EXPECT_EQ(REP.INSTRUCT, "");
  REP.RPT_PATH = "changed after a list read";
  REPORTS.change();
  EXPECT_EQ(errorCode(), kNoError) << errorText();
  EXPECT_EQ(storedMemo(), outside);

  REP.INSTRUCT = "typed over a memo never read";
  REP.RPT_PATH = "refused";
  REPORTS.change();
  EXPECT_EQ(errorCode(), kFileError);
  EXPECT_FALSE(errorText().empty());
  EXPECT_EQ(storedMemo(), outside);
  EXPECT_EQ(Sql("REPORTS.DAT").one("SELECT RPT_PATH FROM REPORTS"), "changed after a list read");

  REPORTS.get(1);
  EXPECT_EQ(REP.INSTRUCT, "Print twice  \nthen file ?");
  REP.RPT_PATH = "changed after a form's read";
  REPORTS.change();
  EXPECT_EQ(errorCode(), kNoError) << errorText();
  EXPECT_EQ(storedMemo(), outside);

  REP.INSTRUCT = "Print once";
  REPORTS.change();
  EXPECT_EQ(storedMemo(), "Print once");
}

// ---- Opening

struct OpenCase {
  const char* name;
  std::function<void()> damage;  // done to a good REPORTS.DAT holding one report
  int code;
  std::string text;  // the start of the error text
};

TEST_F(DataFileTest, OpenReportsEachConditionAndLeavesRefusedFilesUntouched) {
  auto withSql = [](const std::string& sql) {
    return [sql] { Sql("REPORTS.DAT").exec(sql); };
  };
  const std::vector<OpenCase> cases = {
      {"good file", [] {}, kNoError, ""},
      {"missing", [] { std::remove("REPORTS.DAT"); }, kFileNotFound, "File not found"},
      {"0 bytes", [] { writeFile("REPORTS.DAT", ""); }, kFileNotFound, "File not found"},
      {"dropped index", withSql("DROP INDEX BY_DESCR"), kKeysDamaged, "Keys must be rebuilt"},
      {"changed index", withSql("DROP INDEX BY_DESCR; CREATE INDEX BY_DESCR ON REPORTS (DESCR, RPT_PATH)"),
       kKeysDamaged, "Keys must be rebuilt"},
      {"unique index no longer unique", withSql("DROP INDEX RPTIN_KEY; CREATE INDEX RPTIN_KEY ON REPORTS (RPTIN)"),
       kKeysDamaged, "Keys must be rebuilt"},
      {"memo table missing", withSql("DROP TABLE INSTRUCT"), kMemoMissing, "Memo table missing"},
      {"memo and index missing", withSql("DROP TABLE INSTRUCT; DROP INDEX BY_DESCR"), kMemoMissing,
       "Memo table missing"},
      {"not a database", [] { writeFile("REPORTS.DAT", std::string(3000, 'x')); }, kFileError,
       "file is not a database"},
      {"no record table", withSql("DROP TABLE REPORTS"), kFileError, "no such table: REPORTS"},
      {"column missing", withSql("ALTER TABLE REPORTS DROP COLUMN RPT_DEF"), kFileError, "no such column"},
      {"foreign SQLite file",
       [] {
         std::remove("REPORTS.DAT");
         Sql("REPORTS.DAT").exec("CREATE TABLE REPORTS (DESCR TEXT, RPTIN INTEGER)");
       },
       kFileError, "Not a KX Shell data file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    std::remove("REPORTS.DAT");
    makeReports();
    c.damage();
    std::string before = bytesOf("REPORTS.DAT");
    REPORTS.open();
    EXPECT_EQ(errorCode(), c.code);
    EXPECT_EQ(errorText().substr(0, c.text.size()), c.text) << errorText();
    EXPECT_EQ(bytesOf("REPORTS.DAT"), before) << "open wrote to the file";
    // Damaged keys leave the file open for the rebuild; every other failure leaves it closed.
    EXPECT_EQ(REPORTS.isOpen(), c.code == kNoError || c.code == kKeysDamaged);
  }
}

TEST_F(DataFileTest, UnreadableFileIsAnErrorOfItsOwn) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  makeReports();
  chmod("REPORTS.DAT", 0);
  REPORTS.open();
  EXPECT_EQ(errorCode(), kFileError);
  EXPECT_FALSE(errorText().empty());
  EXPECT_FALSE(REPORTS.isOpen());
}

TEST_F(DataFileTest, RebuildAfterDamagedKeysMakesTheFileWholeAgain) {
  makeReports();
  Sql("REPORTS.DAT").exec("DROP INDEX BY_DESCR; DROP INDEX RPTIN_KEY; CREATE INDEX RPTIN_KEY ON REPORTS (DESCR)");
  REPORTS.open();
  ASSERT_EQ(errorCode(), kKeysDamaged);
  REPORTS.buildKeys();
  ASSERT_EQ(errorCode(), kNoError) << errorText();
  // Usable at once, with no second open.
  REPORTS.setToStart(ReportsRecord::BY_DESCR);
  REPORTS.next();
  EXPECT_EQ(REP.DESCR, "Sales");
  REPORTS.get(REPORTS.position());
  EXPECT_EQ(REP.INSTRUCT, "Print twice");
  REPORTS.close();
  REPORTS.open();
  EXPECT_EQ(errorCode(), kNoError) << errorText();
}

TEST_F(DataFileTest, RebuildThatTheDataRefusesLeavesTheFileAsItWas) {
  makeReports();
  Sql("REPORTS.DAT").exec("DROP INDEX RPTIN_KEY; INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('Copy', 1)");
  REPORTS.open();
  ASSERT_EQ(errorCode(), kKeysDamaged);
  std::string before = bytesOf("REPORTS.DAT");
  REPORTS.buildKeys();
  EXPECT_EQ(errorCode(), kFileError);
  EXPECT_NE(errorText().find("UNIQUE constraint failed"), std::string::npos) << errorText();
  EXPECT_EQ(bytesOf("REPORTS.DAT"), before);
}

TEST_F(DataFileTest, CreateMakesAnEmptyFileInPlaceOfNoneOrZeroBytes) {
  writeFile("ROZODI.DAT", "");
  for (DataFile* f : {&REPORTS, &ROZODI}) {
    SCOPED_TRACE(f->name());
    f->open();
    ASSERT_EQ(errorCode(), kFileNotFound);
    f->create();
    ASSERT_EQ(errorCode(), kNoError) << errorText();
    ASSERT_TRUE(f->isOpen());
    f->setToStart(KeyId{0});
    EXPECT_TRUE(f->atEnd());
    f->close();
    f->open();
    EXPECT_EQ(errorCode(), kNoError) << errorText();
  }
  EXPECT_EQ(Sql("REPORTS.DAT").one("PRAGMA journal_mode"), "delete");
  // The schema of docs/data-files.md, word for word: files made by earlier versions must match it.
  const std::vector<std::pair<std::string, std::string>> schema = {
      {"REPORTS.DAT",
       "CREATE TABLE REPORTS (POSITION INTEGER PRIMARY KEY AUTOINCREMENT, DESCR TEXT NOT NULL DEFAULT '' COLLATE "
       "NOCASE, RPT_PATH TEXT DEFAULT '', RPT_DEF TEXT DEFAULT '', DAT_PATH TEXT DEFAULT '', DATA_DEF TEXT DEFAULT '', "
       "RPTIN INTEGER NOT NULL DEFAULT 0)|CREATE TABLE INSTRUCT (POSITION INTEGER PRIMARY KEY, MEMO TEXT)|"
       "CREATE INDEX BY_DESCR ON REPORTS (DESCR)|CREATE UNIQUE INDEX RPTIN_KEY ON REPORTS (RPTIN)"},
      {"ROZODI.DAT",
       "CREATE TABLE ROZODI (POSITION INTEGER PRIMARY KEY AUTOINCREMENT, PORT TEXT NOT NULL DEFAULT '', PORTDES "
       "TEXT DEFAULT '', PORTORD REAL NOT NULL DEFAULT 0)|CREATE INDEX BY_PORT ON ROZODI (PORTORD, PORT)|"
       "CREATE INDEX BY_PORTU ON ROZODI (PORTORD)"},
  };
  for (const auto& [file, want] : schema)
    EXPECT_EQ(Sql(file).one("SELECT group_concat(sql, '|') FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%'"), want)
        << file;
}

TEST_F(DataFileTest, AKeyMustNameDeclaredFields) {
  Text<10> code;
  Declaration d{.label = "T", .fileName = "T.DAT", .prefix = "T", .fields = {field("CODE", code)},
                .keys = {key("BY_CODE", {"CODE"}), key("BY_NAME", {"NAME"})}};
  EXPECT_THROW(fileDecl(d), std::invalid_argument);
  d.keys = {key("NONE", {})};
  EXPECT_THROW(fileDecl(d), std::invalid_argument);
  d.keys = {key("BY_CODE", {"CODE"}).unique().noCase()};
  const FileDecl ok = fileDecl(d);
  EXPECT_EQ(ok.keys[0].fields, std::vector<int>{0});
  EXPECT_TRUE(ok.keys[0].unique && ok.keys[0].noCase);
  EXPECT_EQ(ok.fields[0].width, 10);
}

TEST_F(DataFileTest, CreateNeverWritesOverAFileThatHoldsSomething) {
  makeReports();
  std::string before = bytesOf("REPORTS.DAT");
  REPORTS.create();
  EXPECT_EQ(errorCode(), kFileError);
  EXPECT_EQ(errorText(), "File already exists");
  EXPECT_EQ(bytesOf("REPORTS.DAT"), before);
}

TEST_F(DataFileTest, CreateWhereNoFileCanBeMadeFails) {
  std::filesystem::create_directory("gone");
  std::filesystem::current_path("gone");
  std::filesystem::remove(dir.path() / "gone");  // the current directory no longer exists
  REPORTS.create();
  EXPECT_EQ(errorCode(), kFileError);
  EXPECT_FALSE(errorText().empty());
  EXPECT_FALSE(REPORTS.isOpen());
  std::filesystem::current_path(dir.path());
}

TEST_F(DataFileTest, CreateInAReadOnlyDirectoryFails) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes in every directory";
  chmod(".", 0555);
  REPORTS.create();
  EXPECT_EQ(errorCode(), kFileError);
  EXPECT_FALSE(errorText().empty());
  EXPECT_FALSE(std::filesystem::exists("REPORTS.DAT"));
}

TEST_F(DataFileTest, ReopeningAnOpenFileKeepsTheBufferAndStillSeesDamage) {
  makeReports();
  REPORTS.open();
  REPORTS.get(1);
  REP.DESCR = "Typed but not saved";
  REPORTS.open();
  EXPECT_EQ(errorCode(), kNoError);
  EXPECT_EQ(REP.DESCR, "Typed but not saved");
  EXPECT_EQ(REPORTS.position(), 1);

  Sql("REPORTS.DAT").exec("DROP INDEX BY_DESCR");
  REPORTS.open();
  EXPECT_EQ(errorCode(), kKeysDamaged);
  REPORTS.buildKeys();
  EXPECT_EQ(errorCode(), kNoError) << errorText();

  // A file deleted meanwhile is missing now, not still open.
  std::remove("REPORTS.DAT");
  REPORTS.open();
  EXPECT_EQ(errorCode(), kFileNotFound);
  EXPECT_EQ(REP.DESCR, "Typed but not saved");
}

// ---- Writes

TEST_F(DataFileTest, RecordAndMemoAreWrittenAndRemovedTogether) {
  REPORTS.create();
  REPORTS.clear();
  REP.DESCR = "Stock \x82";  // é
  REP.RPTIN = 7;
  REP.INSTRUCT = "Line one   \n\nLine three\n\n";
  REPORTS.add();
  ASSERT_EQ(errorCode(), kNoError) << errorText();
  std::int32_t pos = REPORTS.position();
  EXPECT_EQ(pos, 1);
  Sql sql("REPORTS.DAT");
  EXPECT_EQ(sql.one("SELECT DESCR FROM REPORTS"), "Stock \xC3\xA9");
  EXPECT_EQ(sql.one("SELECT RPT_PATH FROM REPORTS"), "");
  EXPECT_EQ(sql.one("SELECT MEMO FROM INSTRUCT WHERE POSITION = 1"), "Line one\n\nLine three");

  REPORTS.clear();
  REPORTS.get(pos);
  EXPECT_EQ(REP.DESCR, "Stock \x82");
  EXPECT_EQ(REP.INSTRUCT, "Line one\n\nLine three");

  REP.INSTRUCT.clear();
  REP.RPT_PATH = "C:\\RPT\\";
  REPORTS.change();
  ASSERT_EQ(errorCode(), kNoError) << errorText();
  EXPECT_EQ(sql.one("SELECT count(*) FROM INSTRUCT"), "0");
  EXPECT_EQ(sql.one("SELECT RPT_PATH FROM REPORTS"), "C:\\RPT\\");

  REP.INSTRUCT = "Again";
  REPORTS.change();
  REPORTS.remove();
  ASSERT_EQ(errorCode(), kNoError) << errorText();
  EXPECT_EQ(REPORTS.position(), 0);
  EXPECT_EQ(sql.one("SELECT count(*) FROM REPORTS"), "0");
  EXPECT_EQ(sql.one("SELECT count(*) FROM INSTRUCT"), "0");
}

TEST_F(DataFileTest, AFailedMemoWriteTakesItsRecordBackToo) {
  REPORTS.create();
  Sql sql("REPORTS.DAT");
  sql.exec("CREATE TRIGGER refuse BEFORE INSERT ON INSTRUCT BEGIN SELECT RAISE(ABORT, 'memo refused'); END");
  REPORTS.clear();
  REP.DESCR = "Sales";
  REP.INSTRUCT = "Some text";
  REPORTS.add();
  EXPECT_EQ(errorCode(), kFileError);
  EXPECT_EQ(errorText(), "memo refused");
  EXPECT_EQ(sql.one("SELECT count(*) FROM REPORTS"), "0");
  EXPECT_EQ(REPORTS.position(), 0);
}

TEST_F(DataFileTest, AnAddGetsTheNextNumberInPlaceOfATakenOneAndAChangeIsRefusedWith40) {
  makeReports();
  REPORTS.open();
  REPORTS.clear();
  REP.DESCR = "Other";
  REP.RPTIN = 2;
  REPORTS.add();
  ASSERT_EQ(errorCode(), kNoError);

  REPORTS.clear();
  REP.DESCR = "Third";
  REP.RPTIN = 1;
  REP.INSTRUCT = "memo";
  REPORTS.add();
  EXPECT_EQ(errorCode(), kNoError) << errorText();
  EXPECT_EQ(REP.RPTIN, 3);  // the buffer holds the number the record got
  const std::int32_t third = REPORTS.position();
  REPORTS.get(third);
  EXPECT_EQ(REP.RPTIN, 3);
  EXPECT_EQ(REP.INSTRUCT, "memo");

  std::string before = bytesOf("REPORTS.DAT");
  REPORTS.get(2);
  REP.RPTIN = 1;
  REPORTS.change();
  EXPECT_EQ(errorCode(), kDuplicateKey);
  EXPECT_EQ(errorText(), "Duplicate key value");
  EXPECT_EQ(bytesOf("REPORTS.DAT"), before);
}

TEST_F(DataFileTest, AFileHeldByAnotherProgramIsWaitedForAsTheWaitSays) {
  makeReports();
  REPORTS.open();
  Sql other("REPORTS.DAT");
  struct Unwound {};
  int asked = 0;
  // Let go of after three questions; given up; thrown out of.
  enum class Then { LetGo, GiveUp, Throw } then = Then::LetGo;
  setBusyWait([&](const std::string& file, long) -> bool {
    EXPECT_EQ(file, "REPORTS.DAT");
    ++asked;
    if (then == Then::Throw) throw Unwound{};
    if (then == Then::GiveUp) return false;
    if (asked == 3) other.exec("ROLLBACK");
    return true;
  });
  struct Unset {
    ~Unset() { setBusyWait({}); }
  } unset;

  other.exec("BEGIN EXCLUSIVE");
  REPORTS.get(1);
  EXPECT_EQ(errorCode(), kNoError) << errorText();
  EXPECT_EQ(asked, 3);

  other.exec("BEGIN IMMEDIATE");
  then = Then::GiveUp;
  REP.DESCR = "Not saved";
  REPORTS.change();
  EXPECT_EQ(errorCode(), kFileBusy);
  EXPECT_EQ(errorText(), "database is locked");
  then = Then::Throw;
  EXPECT_THROW(REPORTS.change(), Unwound);
  other.exec("ROLLBACK");
  REPORTS.get(1);
  EXPECT_EQ(REP.DESCR, "Sales");
}

TEST_F(DataFileTest, InjectedFailureStopsOneWriteOnly) {
  makeReports();
  REPORTS.open();
  std::string before = bytesOf("REPORTS.DAT");
  using Write = void (DataFile::*)();
  for (Write w : {&DataFile::add, &DataFile::change, &DataFile::remove}) {
    REPORTS.get(1);
    TEST_failNextWrite(REPORTS, kFileError, "Disk full");
    (REPORTS.*w)();
    EXPECT_EQ(errorCode(), kFileError);
    EXPECT_EQ(errorText(), "Disk full");
    EXPECT_EQ(bytesOf("REPORTS.DAT"), before);
  }
  REP.DESCR = "Changed";
  REPORTS.change();
  EXPECT_EQ(errorCode(), kNoError) << errorText();
}

TEST_F(DataFileTest, WritesWithoutACurrentRecordAreRefused) {
  makeReports();
  REPORTS.open();
  REPORTS.get(0);
  EXPECT_EQ(errorCode(), kNoError);
  EXPECT_EQ(REPORTS.position(), 0);
  for (auto w : {&DataFile::change, &DataFile::remove}) {
    (REPORTS.*w)();
    EXPECT_EQ(errorCode(), kRecordNotFound);
  }
  REPORTS.get(99);
  EXPECT_EQ(errorCode(), kRecordNotFound);
  // A record deleted by someone else since it was read.
  REPORTS.get(1);
  Sql("REPORTS.DAT").exec("DELETE FROM REPORTS");
  REPORTS.change();
  EXPECT_EQ(errorCode(), kRecordNotFound);
}

TEST_F(DataFileTest, PositionsAreNeverReused) {
  REPORTS.create();
  for (int i = 1; i <= 3; ++i) {
    REPORTS.clear();
    REP.RPTIN = i;
    REPORTS.add();
  }
  REPORTS.get(3);
  REPORTS.remove();
  REPORTS.close();
  REPORTS.open();
  REPORTS.clear();
  REP.RPTIN = 3;
  REPORTS.add();
  EXPECT_EQ(REPORTS.position(), 4);
}

TEST_F(DataFileTest, ReadByKeyValueFindsTheFirstOfEqualKeys) {
  ROZODI.create();
  for (auto [port, des] : {std::pair{"LPT1", "first"}, {"COM1", "other"}, {"LPT1", "second"}}) {
    ROZODI.clear();
    KXP.PORT = port;
    KXP.PORTDES = des;
    ROZODI.add();
  }
  long reads = TEST_readCount(ROZODI);
  ROZODI.clear();
  KXP.PORT = "LPT1";
  ROZODI.get(RozodiRecord::BY_PORT);
  EXPECT_EQ(errorCode(), kNoError);
  EXPECT_EQ(KXP.PORTDES, "first");
  EXPECT_EQ(ROZODI.position(), 1);
  KXP.PORT = "lpt1";  // BY_PORT tells case apart
  ROZODI.get(RozodiRecord::BY_PORT);
  EXPECT_EQ(errorCode(), kRecordNotFound);
  EXPECT_EQ(KXP.PORTDES, "first");
  EXPECT_EQ(TEST_readCount(ROZODI), reads + 1);
}

// ---- Values from outside

TEST_F(DataFileTest, OutsideValuesReadSafely) {
  makeReports();
  ROZODI.create();
  ROZODI.close();
  Sql reports("REPORTS.DAT");
  reports.exec(
      "INSERT INTO REPORTS (POSITION, DESCR, RPT_PATH, RPT_DEF, DAT_PATH, DATA_DEF, RPTIN) VALUES"
      " (10, 'Caf\xC3\xA9 \xC5\x81\xC3\xB3" "d\xC5\xBA \xE2\x96\x91', NULL, 'ABCDEFGHIJKLMNOP', 12, NULL, 123456),"
      " (11, '" + std::string(60, 'D') + "', 'p', 'd', 'q', 'e', 'abc'),"
      " (12, 'x', 'p', 'd', 'q', 'e', 12.7);"
      "INSERT INTO INSTRUCT VALUES (10, 'one\r\ntwo \xE2\x98\x83\r\n'), (11, NULL),"
      " (12, '" + std::string(4000, 'm') + "')");
  Sql("ROZODI.DAT").exec("INSERT INTO ROZODI (PORT, PORTDES, PORTORD) VALUES ('P', NULL, 'not a number')");
  REPORTS.open();
  ASSERT_EQ(errorCode(), kNoError) << errorText();

  REPORTS.get(10);
  EXPECT_EQ(REP.DESCR.str(), padTo("Caf\x82 ?\xA2" "d? \xB0", 50));
  EXPECT_TRUE(REP.RPT_PATH.blank());
  EXPECT_EQ(REP.RPT_DEF.str(), "ABCDEFGHIJKL");
  EXPECT_EQ(REP.DAT_PATH, "12");
  EXPECT_TRUE(REP.DATA_DEF.blank());
  EXPECT_EQ(REP.RPTIN, 123456);
  EXPECT_EQ(REP.INSTRUCT, "one\ntwo ?");

  REPORTS.get(11);
  EXPECT_EQ(REP.DESCR.str(), std::string(50, 'D'));
  EXPECT_EQ(REP.RPTIN, 0);
  EXPECT_EQ(REP.INSTRUCT, "");

  REPORTS.get(12);
  EXPECT_EQ(REP.RPTIN, 12);
  EXPECT_EQ(REP.INSTRUCT.size(), std::size_t(kMemoLines * kMemoCols + kMemoLines - 1));

  ROZODI.open();
  ROZODI.get(1);
  ASSERT_EQ(errorCode(), kNoError) << errorText();
  EXPECT_EQ(KXP.PORT, "P");
  EXPECT_TRUE(KXP.PORTDES.blank());
  EXPECT_EQ(KXP.PORTORD, 0.0);
}

}  // namespace
}  // namespace kx
