// The file cursor against a reference model: random interleavings of every cursor operation on
// files with duplicate keys, on the files and on the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <variant>

#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/files/data_file.h"
#include "runtime/files/store_place.h"
#include "runtime/terminal/cp437.h"
#include "tests/testing/pg_database.h"
#include "tests/unit/data_file_test.h"

namespace kx {
namespace {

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
  std::function<ModelKey(const ModelRecord&)> keyOf;    // as stored, in the key's order
  std::function<void(const ModelRecord&)> putKey;       // the key fields into the buffer, as shown
  std::function<ModelKey()> bufferKey;                  // the buffer's key fields, as the file stores them
  std::function<bool(const ModelRecord&)> bufferShows;  // they are this record's key as the buffer shows it
  std::function<bool(const ModelRecord&)> bufferHolds;  // the buffer holds this record
};

// Small pools, so that keys repeat a lot; and keys the buffer cannot show as stored: trailing
// blanks, text beyond the field's width (two that differ only there), characters outside the code
// page, and a stored '?' that shows like one of them.
const std::string kLongL = std::string(50, 'L');
// clang-format off
const std::vector<std::string> kDescrs = {
    "Sales", "sales", "SALES", "Stock", "stock list", "Alpha", "alpha", "", "Zeta", "Sales 2", "_under",
    "Sales  ", kLongL + "1", kLongL + "2", std::string("\xC5\x81\xC3\xB3") + "dz", std::string("?\xC3\xB3") + "dz"};
// clang-format on
const std::vector<std::string> kPorts = {
    "LPT1", "lpt1", "COM1", "", "FILE", "PRINTER-ON-FLOOR-1", "PRINTER-ON-FLOOR-2"};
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
       [](const ModelRecord& r) { REP.DESCR = shown<50>(r.descr); }, [] { return ModelKey{noCase(stored(REP.DESCR))}; },
       [=](const ModelRecord& r) { return sameNoCase(shown<50>(r.descr).str(), REP.DESCR.str()); }, reportsHold},
      {"REPORTS RPTIN_KEY", &REPORTS, ReportsRecord::RPTIN_KEY,
       [](const ModelRecord& r) { return ModelKey{double(r.rptin)}; },
       [](const ModelRecord& r) { REP.RPTIN = r.rptin; }, [] { return ModelKey{double(REP.RPTIN)}; },
       [](const ModelRecord& r) { return REP.RPTIN == r.rptin; }, reportsHold},
      {"ROZODI BY_PORT", &ROZODI, RozodiRecord::BY_PORT,
       [](const ModelRecord& r) {
         return ModelKey{r.ord, r.port};
       },
       [](const ModelRecord& r) {
         KXP.PORTORD = r.ord;
         KXP.PORT = shown<14>(r.port);
       },
       [] {
         return ModelKey{KXP.PORTORD, stored(KXP.PORT)};
       },
       [](const ModelRecord& r) { return KXP.PORTORD == r.ord && KXP.PORT == shown<14>(r.port); }, rozodiHold},
      {"ROZODI BY_PORTU", &ROZODI, RozodiRecord::BY_PORTU, [](const ModelRecord& r) { return ModelKey{r.ord}; },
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

}  // namespace
}  // namespace kx
