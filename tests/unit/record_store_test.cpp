// The contract of a RecordStore, beneath the file service: scans from every kind of bound, reads
// with and without the memo, writes with their codes, and two that create one at once. Run for
// every store there is, from its maker; each test starts from a store created empty in a fresh
// directory (and, for the server, a database of its own).
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <ostream>
#include <thread>
#include <tuple>

#include "data/reports.h"
#include "data/rozodi.h"
#include "data/sendlog.h"
#include "runtime/files/find_text.h"
#include "runtime/files/record_store.h"
#include "runtime/files/sqlite_store.h"
#include "runtime/files/store_place.h"
#include "tests/testing/pg_database.h"
#include "tests/testing/temp_dir.h"

namespace kx {
namespace {

// A place of one kind of store for one test, and what it lives in for the test's life.
struct FreshPlace {
  StorePlace place;
  std::shared_ptr<void> keeps;
};
// A kind of store under test, one a line: how a test gets a place of its own.
struct StoreUnderTest {
  const char* name;
  FreshPlace (*fresh)();
};
void PrintTo(const StoreUnderTest& k, std::ostream* os) { *os << k.name; }

const StoreUnderTest kStores[] = {
    // The files of the test's own directory, the current one.
    {"Sqlite",
     [] {
       return FreshPlace{StorePlace::files(), nullptr};
     }},
    // A database of its own on the tests' server.
    {"Pg",
     [] {
       auto db = std::make_shared<testing::PgDatabase>();
       return FreshPlace{chooseStorePlace({.database = db->conninfo()}), db};
     }},
};

class RecordStoreTest : public ::testing::TestWithParam<StoreUnderTest> {
 protected:
  void SetUp() override {
    place = GetParam().fresh();
    store = make(REPORTS.decl());
    FileStatus s = store->create();
    ASSERT_TRUE(s.ok()) << s.text;
  }
  // Another store of the same kind on the same place: a second KX Shell.
  std::unique_ptr<RecordStore> make(const FileDecl& decl) { return std::move(makeStores(place.place, {decl}).front()); }

  // A report as the store takes it: DESCR, the four paths and files, RPTIN.
  static RecordWrite report(const std::string& descr, int rptin, std::optional<std::string> memo = "") {
    return {{Value::ofText(descr), Value::ofText("p/"), Value::ofText("R.DEF"), Value::ofText("d/"),
             Value::ofText("D.DBD"), Value::ofInteger(rptin)},
            std::move(memo)};
  }
  static std::int64_t addTo(RecordStore& to, const RecordWrite& r) {
    Row added;
    FileStatus s = to.add(r, added);
    EXPECT_TRUE(s.ok()) << s.text;
    return added.position;
  }
  std::int64_t add(const RecordWrite& r) { return addTo(*store, r); }
  std::vector<std::int64_t> scan(Direction d, const KeyBound& from, int limit) {
    std::vector<Row> rows;
    FileStatus s = store->scan(ReportsRecord::BY_DESCR.index, d, from, limit, rows);
    EXPECT_TRUE(s.ok()) << s.text;
    std::vector<std::int64_t> out;
    for (const Row& r : rows) {
      EXPECT_FALSE(r.memo) << "a scan brought a memo";
      out.push_back(r.position);
    }
    return out;
  }
  // The same scan for some fields only, into a batch kept from scan to scan as a list keeps it.
  std::vector<std::int64_t> scanSome(Direction d, const KeyBound& from, int limit, FieldSet fields = FieldSet::none()) {
    batch.clear();
    FileStatus s = store->scanFields(ReportsRecord::BY_DESCR.index, d, from, limit, fields, batch);
    EXPECT_TRUE(s.ok()) << s.text;
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < batch.size(); ++i) out.push_back(batch[i].position);
    return out;
  }
  std::optional<Row> get(std::int64_t pos) {
    std::optional<Row> row;
    FileStatus s = store->get(pos, true, row);
    EXPECT_TRUE(s.ok()) << s.text;
    return row;
  }

  testing::TempDir dir;
  FreshPlace place;
  std::unique_ptr<RecordStore> store;
  RowBatch batch;
};

TEST_P(RecordStoreTest, ScansFromEveryKindOfBound) {
  // Key order, without regard to case and then by position: a:2 A:6 b:1 B:3 b:5 c:4.
  int number = 0;
  for (const char* d : {"b", "a", "B", "c", "b", "A"}) {
    ++number;
    ASSERT_EQ(add(report(d, number)), number);
  }
  auto at = [](const char* text, std::int64_t pos, bool inclusive = true) {
    return KeyBound{{Value::ofText(text)}, pos, inclusive};
  };
  const auto F = Direction::Forward, B = Direction::Backward;
  struct Case {
    const char* name;
    Direction direction;
    KeyBound from;
    int limit;
    std::vector<std::int64_t> positions;
  };
  const std::vector<Case> cases = {
      {"the start", F, KeyBound::start(), 10, {2, 6, 1, 3, 5, 4}},
      {"the start, a limit", F, KeyBound::start(), 3, {2, 6, 1}},
      {"the end", B, KeyBound::start(), 2, {4, 5}},
      {"a key value, forward", F, at("b", KeyBound::kBeforeAll), 10, {1, 3, 5, 4}},
      {"a key value, forward, a limit", F, at("b", KeyBound::kBeforeAll), 2, {1, 3}},
      {"a key value, backward", B, at("b", KeyBound::kBeforeAll), 10, {6, 2}},
      {"a record's own point", F, at("B", 3), 2, {3, 5}},
      {"past a record", F, at("B", 3, false), 10, {5, 4}},
      {"a record's own point, backward", B, at("b", 3), 10, {3, 1, 6, 2}},
      {"before a record", B, at("b", 3, false), 1, {1}},
      {"a position no record of the value has", F, at("b", 4), 10, {5, 4}},
      {"the same, backward", B, at("b", 4), 10, {3, 1, 6, 2}},
      {"between two values", F, at("bb", KeyBound::kBeforeAll), 10, {4}},
      {"above all, forward", F, KeyBound{{Value::aboveAll()}, KeyBound::kBeforeAll, true}, 10, {}},
      {"above all, backward", B, KeyBound{{Value::aboveAll()}, KeyBound::kBeforeAll, true}, 2, {4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(c.direction, c.from, c.limit), c.positions);
    EXPECT_EQ(scanSome(c.direction, c.from, c.limit), c.positions) << "a scan of the key's fields alone";
  }
}

TEST_P(RecordStoreTest, AUniqueKeyScansFromEveryPointAsTheTwoPartsWould) {
  // By RPTIN: 10, 20, 30, 40; the point's position decides only whether the record of its value
  // lies on the near side.
  std::map<int, std::int64_t> at;
  for (int rptin : {30, 10, 20, 40}) at[rptin] = add(report("r", rptin));
  auto point = [&](int rptin, std::int64_t pos, bool inclusive = true) {
    return KeyBound{{Value::ofInteger(rptin)}, pos, inclusive};
  };
  const auto F = Direction::Forward, B = Direction::Backward;
  const std::int64_t p20 = at[20];
  struct Case {
    const char* name;
    Direction direction;
    KeyBound from;
    int limit;
    std::vector<int> rptins;
  };
  const std::vector<Case> cases = {
      {"a record's own point", F, point(20, p20), 10, {20, 30, 40}},
      {"a record's own point, a limit", F, point(20, p20), 2, {20, 30}},
      {"past a record", F, point(20, p20, false), 10, {30, 40}},
      {"a record's own point, backward", B, point(20, p20), 10, {20, 10}},
      {"before a record", B, point(20, p20, false), 10, {10}},
      {"a position past the record's", F, point(20, p20 + 1), 10, {30, 40}},
      {"a position before the record's", F, point(20, p20 - 1), 10, {20, 30, 40}},
      {"a position past the record's, backward", B, point(20, p20 + 1), 10, {20, 10}},
      {"a position before the record's, backward", B, point(20, p20 - 1), 10, {10}},
      {"a value no record has", F, point(25, 1), 10, {30, 40}},
      {"a value no record has, backward", B, point(25, 1), 10, {20, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Row> rows;
    ASSERT_TRUE(store->scan(ReportsRecord::RPTIN_KEY.index, c.direction, c.from, c.limit, rows).ok());
    std::vector<int> rptins;
    for (const Row& r : rows) rptins.push_back(int(r.fields[5].integer));
    EXPECT_EQ(rptins, c.rptins);
  }
}

TEST_P(RecordStoreTest, AScanOfSomeFieldsGivesThemAndTheKeysAndNothingLeftFromAnEarlierBatch) {
  const std::int64_t a = add(report("Alpha", 7, "memo")), b = add(report("Beta", 3));
  const Value null;
  // A first batch of every field, so that the rows given out again hold values to leave behind.
  ASSERT_EQ(scanSome(Direction::Forward, KeyBound::start(), 5, FieldSet::first(6)), (std::vector<std::int64_t>{a, b}));
  EXPECT_EQ(batch[0].fields[1], Value::ofText("p/"));

  constexpr int kRptin = 5;
  ASSERT_EQ(scanSome(Direction::Backward, KeyBound::start(), 5, FieldSet::none().with(kRptin)),
            (std::vector<std::int64_t>{b, a}));
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const Row& r = batch[i];
    SCOPED_TRACE(r.position);
    EXPECT_EQ(r.fields[0], Value::ofText(r.position == a ? "Alpha" : "Beta")) << "the key's field";
    EXPECT_EQ(r.fields[kRptin], Value::ofInteger(r.position == a ? 7 : 3));
    for (int f = 1; f < kRptin; ++f) EXPECT_EQ(r.fields[f], null) << "field " << f << " was not asked for";
    EXPECT_FALSE(r.memo);
  }

  // On the number key with no field asked: the number alone, and no text kept from the rows before.
  batch.clear();
  ASSERT_TRUE(store
                  ->scanFields(ReportsRecord::RPTIN_KEY.index, Direction::Forward, KeyBound::start(), 5,
                               FieldSet::none(), batch)
                  .ok());
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].position, b);
  EXPECT_EQ(batch[0].fields[kRptin], Value::ofInteger(3));
  EXPECT_EQ(batch[0].fields[0], null);
}

TEST_P(RecordStoreTest, ReadsBringTheMemoOnlyWhenAskedAndFindTakesTheFirstPosition) {
  const std::int64_t first = add(report("Sales", 1, "Line one\nLine two"));
  add(report("sales", 2));
  std::optional<Row> row;
  ASSERT_TRUE(store->get(first, false, row).ok());
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->memo);
  EXPECT_EQ(row->fields[0], Value::ofText("Sales"));
  EXPECT_EQ(row->fields[5], Value::ofInteger(1));
  EXPECT_EQ(get(first)->memo, "Line one\nLine two");
  EXPECT_FALSE(get(99));

  ASSERT_TRUE(store->find(ReportsRecord::BY_DESCR.index, {Value::ofText("SALES")}, row).ok());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->position, first);
  EXPECT_EQ(row->memo, "Line one\nLine two");
  ASSERT_TRUE(store->find(ReportsRecord::BY_DESCR.index, {Value::ofText("Stock")}, row).ok());
  EXPECT_FALSE(row);
}

// What a copy reads where a store offers it: each key's order as a digest of its own, the same as
// a walk of the key gives, and the records whole in position order, in batches.
TEST_P(RecordStoreTest, ACopysReadsGiveEachKeysOrderAndEveryRecordWhole) {
  // Equal descriptions but for case, numbers not in the order of the positions.
  std::vector<std::int64_t> at;
  for (const auto& [descr, rptin, memo] : std::vector<std::tuple<std::string, int, std::string>>{
           {"b", 7, ""}, {"A", 3, "one\ntwo"}, {"a", 9, ""}, {"B", 1, "three"}, {"c", 5, ""}})
    at.push_back(add(report(descr, rptin, memo)));
  for (int key : {0, 1}) {
    SCOPED_TRACE(key);
    std::vector<Row> rows;
    ASSERT_TRUE(store->scan(key, Direction::Forward, KeyBound::start(), 100, rows).ok());
    KeyDigester walked;
    for (const Row& r : rows) walked.add(r.position);
    std::optional<KeyDigest> own;
    ASSERT_TRUE(store->digestKeyOrder(key, own).ok());
    if (own) {
      EXPECT_EQ(*own, walked.done());
    }
  }
  if (!store->readsInPositionOrder()) return;
  std::vector<Row> all, rows;
  for (std::int64_t after = 0;; after = rows.back().position) {
    FileStatus s = store->scanPositions(after, 2, rows);
    ASSERT_TRUE(s.ok()) << s.text;
    all.insert(all.end(), rows.begin(), rows.end());
    if (rows.size() < 2) break;
  }
  ASSERT_EQ(all.size(), at.size());
  for (std::size_t i = 0; i < at.size(); ++i) {
    EXPECT_EQ(all[i].position, at[i]);
    const std::optional<Row> whole = get(at[i]);
    ASSERT_TRUE(whole);
    EXPECT_EQ(all[i].fields, whole->fields);
    EXPECT_EQ(all[i].memo, whole->memo);
  }
}

TEST_P(RecordStoreTest, WritesKeepOrDropTheMemoAsToldAndGiveTheirCodes) {
  const std::int64_t pos = add(report("Sales", 1, "Keep me"));
  EXPECT_TRUE(store->change(pos, report("Sales by region", 1, std::nullopt), nullptr).ok());
  EXPECT_EQ(get(pos)->fields[0], Value::ofText("Sales by region"));
  EXPECT_EQ(get(pos)->memo, "Keep me");
  EXPECT_TRUE(store->change(pos, report("Sales", 1, ""), nullptr).ok());
  EXPECT_EQ(get(pos)->memo, "");

  const std::int64_t other = add(report("Stock", 2, "Its own"));
  // Without numbering, a unique key refuses an add of a taken value.
  FileDecl plain = REPORTS.decl();
  plain.keys[ReportsRecord::RPTIN_KEY.index].numbered.reset();
  std::unique_ptr<RecordStore> unnumbered = make(plain);
  ASSERT_TRUE(unnumbered->open().ok());
  Row added;
  EXPECT_EQ(unnumbered->add(report("Copy", 2, "never"), added).code, kDuplicateKey);
  unnumbered->close();
  EXPECT_EQ(store->change(pos, report("Sales", 2), nullptr).code, kDuplicateKey);
  EXPECT_EQ(get(pos)->fields[5], Value::ofInteger(1));
  EXPECT_EQ(scan(Direction::Forward, KeyBound::start(), 10), (std::vector<std::int64_t>{pos, other}));

  EXPECT_TRUE(store->remove(other, nullptr).ok());
  EXPECT_FALSE(get(other));
  EXPECT_EQ(store->remove(other, nullptr).code, kRecordNotFound);
  EXPECT_EQ(store->change(other, report("Stock", 2), nullptr).code, kRecordNotFound);
  // A position is never given out twice.
  EXPECT_GT(add(report("Stock", 3)), other);
}

TEST_P(RecordStoreTest, KeyOrderIsTheFilesOrderOnTheSameValues) {
  // Only A-Z fold: '_' lies between 'Z' and 'a' in bytes, so it sorts before every letter once
  // they are folded to small ones; accented letters sort by code point, after all of ASCII.
  const std::vector<std::string> values = {
      "b", "_x", "B", "\xC3\xA9t\xC3\xA9", "A", "", "a b", "\xC3\x89t\xC3\xA9", "ab", "Zz", "[", "b", "zZ",
      "a", "Ab", "~", "\xE2\x96\x91"};
  auto devices = make(ROZODI.decl());
  ASSERT_TRUE(devices->create().ok());
  testing::TempDir elsewhere;  // the reference files
  SqliteStore reference(REPORTS.decl());
  ASSERT_TRUE(reference.create().ok());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::int64_t pos = addTo(reference, report(values[i], int(i) + 1));
    ASSERT_EQ(add(report(values[i], int(i) + 1)), pos);
  }
  auto order = [](RecordStore& s, Direction d, const KeyBound& from) {
    std::vector<Row> rows;
    FileStatus status = s.scan(ReportsRecord::BY_DESCR.index, d, from, 100, rows);
    EXPECT_TRUE(status.ok()) << status.text;
    std::vector<std::int64_t> out;
    for (const Row& r : rows) out.push_back(r.position);
    return out;
  };
  for (Direction d : {Direction::Forward, Direction::Backward}) {
    EXPECT_EQ(order(*store, d, KeyBound::start()), order(reference, d, KeyBound::start()));
    for (const std::string& v : values) {
      SCOPED_TRACE(v);
      const KeyBound at{{Value::ofText(v)}, 3, true};
      EXPECT_EQ(order(*store, d, at), order(reference, d, at));
    }
  }
  // The instruction numbers, and the devices' two keys of a number and a text.
  EXPECT_EQ(scan(Direction::Forward, KeyBound::start(), 3).size(), 3u);
  SqliteStore devicesReference(ROZODI.decl());
  ASSERT_TRUE(devicesReference.create().ok());
  const std::vector<std::pair<double, std::string>> ports = {{2, "b"},    {1, "B"}, {2, "a"},
                                                             {-1.5, "z"}, {2, "b"}, {1e300, ""}};
  for (const auto& [order, port] : ports) {
    RecordWrite w{{Value::ofText(port), Value::ofText("d"), Value::ofReal(order)}, std::nullopt};
    addTo(*devices, w);
    addTo(devicesReference, w);
  }
  const std::vector<KeyBound> bounds = {
      KeyBound::start(), KeyBound{{Value::ofReal(2), Value::ofText("b")}, 1, true},
      KeyBound{{Value::ofReal(2), Value::aboveAll()}, KeyBound::kBeforeAll, true},
      KeyBound{{Value::ofReal(1e308), Value::aboveAll()}, KeyBound::kBeforeAll, true}};
  for (int key : {RozodiRecord::BY_PORT.index, RozodiRecord::BY_PORTU.index})
    for (const KeyBound& b : bounds)
      for (Direction d : {Direction::Forward, Direction::Backward}) {
        KeyBound bound = b;
        if (key == RozodiRecord::BY_PORTU.index && !bound.atStart()) bound.values.resize(1);
        std::vector<Row> mine, theirs;
        ASSERT_TRUE(devices->scan(key, d, bound, 10, mine).ok());
        ASSERT_TRUE(devicesReference.scan(key, d, bound, 10, theirs).ok());
        std::vector<std::int64_t> a, r;
        for (const Row& row : mine) a.push_back(row.position);
        for (const Row& row : theirs) r.push_back(row.position);
        EXPECT_EQ(a, r) << "key " << key << (d == Direction::Forward ? " forward" : " backward");
      }
}

TEST_P(RecordStoreTest, WritesBetweenBeginAndEndAreOneTransaction) {
  const std::int64_t kept = add(report("Kept", 1));
  ASSERT_TRUE(store->beginWrites().ok());
  add(report("Undone", 2));
  ASSERT_TRUE(store
                  ->put({40,
                         {Value::ofText("Put"), Value::ofText(""), Value::ofText(""), Value::ofText(""),
                          Value::ofText(""), Value::ofInteger(3)},
                         "Its memo"})
                  .ok());
  ASSERT_TRUE(store->endWrites(false).ok());
  EXPECT_EQ(scan(Direction::Forward, KeyBound::start(), 10), (std::vector<std::int64_t>{kept}));

  // Kept positions, a later add past them, and a failure that spoils the whole scope.
  ASSERT_TRUE(store->beginWrites().ok());
  ASSERT_TRUE(store->put({40, report("Put", 3).fields, "Its memo"}).ok());
  ASSERT_TRUE(store->endWrites(true).ok());
  EXPECT_EQ(get(40)->memo, "Its memo");
  EXPECT_GT(add(report("After", 4)), 40);

  ASSERT_TRUE(store->beginWrites().ok());
  ASSERT_TRUE(store->put({50, report("Fifty", 5).fields, ""}).ok());
  (void)store->put({51, report("Repeats 1", 1).fields, ""});
  EXPECT_EQ(store->endWrites(true).code, kDuplicateKey);
  EXPECT_FALSE(get(50));
  EXPECT_EQ(scan(Direction::Forward, KeyBound::start(), 10).size(), 3u);
}

TEST_P(RecordStoreTest, AWriteGivenTheRowAsReadIsRefusedOnceSomeoneChangedIt) {
  const std::int64_t pos = add(report("Sales", 1, "Memo"));
  const Row asRead = *get(pos);
  std::optional<Row> withoutMemo;
  ASSERT_TRUE(store->get(pos, false, withoutMemo).ok());
  // Someone else writes the memo only.
  ASSERT_TRUE(store->change(pos, report("Sales", 1, "Their memo"), &asRead).ok());
  EXPECT_EQ(store->change(pos, report("Mine", 1, std::nullopt), &asRead).code, kRecordChanged);
  EXPECT_EQ(store->remove(pos, &asRead).code, kRecordChanged);
  EXPECT_EQ(get(pos)->fields[0], Value::ofText("Sales"));
  // A row read without its memo is compared by its fields alone.
  ASSERT_TRUE(store->change(pos, report("Mine", 1, std::nullopt), &*withoutMemo).ok());
  EXPECT_EQ(store->change(pos, report("Again", 1, std::nullopt), &*withoutMemo).code, kRecordChanged);
  EXPECT_EQ(get(pos)->fields[0], Value::ofText("Mine"));
  EXPECT_EQ(get(pos)->memo, "Their memo");

  const Row now = *get(pos);
  EXPECT_TRUE(store->remove(pos, &now).ok());
  EXPECT_EQ(store->change(pos, report("Gone", 1), &now).code, kRecordNotFound);
  EXPECT_EQ(store->remove(pos, &now).code, kRecordNotFound);
}

TEST_P(RecordStoreTest, ANumberedKeyGivesATakenNumberTheNextFreeOne) {
  // Numbers KX Shell never gives, from outside: none of them is the highest from 1 to 99999.
  for (int outside : {7, 2147483647, 100000, -3, 0}) add(report("Outside", outside));
  auto numberOf = [&](int asked) {
    Row added;
    FileStatus s = store->add(report("New", asked, "memo"), added);
    EXPECT_TRUE(s.ok()) << s.text;
    EXPECT_EQ(get(added.position)->fields, added.fields);
    return added.fields[5];
  };
  EXPECT_EQ(numberOf(7), Value::ofInteger(8));
  EXPECT_EQ(numberOf(3), Value::ofInteger(3));  // free: kept
  EXPECT_EQ(numberOf(3), Value::ofInteger(9));
  EXPECT_EQ(numberOf(99999), Value::ofInteger(99999));
  // None is left: the add is refused and writes nothing.
  Row added;
  EXPECT_EQ(store->add(report("Last", 7), added).code, kDuplicateKey);
  EXPECT_EQ(scan(Direction::Forward, KeyBound::start(), 20).size(), 9u);
}

TEST_P(RecordStoreTest, TheLogCountsDownAndStampsItsTimesByTheStoresClock) {
  // The send log: NEWEST counts down so the newest sorts first, STARTED is the store's time of the
  // add, ENDED of the change; whatever the program put there is not what is stored.
  std::unique_ptr<RecordStore> log = make(SENDLOG.decl());
  ASSERT_TRUE(log->create().ok());
  const FileDecl& decl = SENDLOG.decl();
  auto entry = [&](const std::string& descr) {
    RecordWrite w;
    for (const FieldDecl& f : decl.fields)
      w.fields.push_back(f.type == FieldType::Text   ? Value::ofText("")
                         : f.type == FieldType::Real ? Value::ofReal(7)
                                                     : Value::ofInteger(0));
    w.fields[0] = Value::ofInteger(kNewestHighest);
    w.fields[8] = Value::ofText(descr);
    return w;
  };
  const double before = double(std::time(nullptr)) - 5;
  Row first, second;
  ASSERT_TRUE(log->add(entry("Sales"), first).ok());
  ASSERT_TRUE(log->add(entry("Stock"), second).ok());
  EXPECT_EQ(first.fields[0], Value::ofInteger(-1));
  EXPECT_EQ(second.fields[0], Value::ofInteger(-2));
  // The add gives back the stamp as stored: a change given the row as read finds it unchanged.
  ASSERT_EQ(first.fields[1].kind, Value::Kind::Real);
  EXPECT_GT(first.fields[1].real, before);
  EXPECT_LT(first.fields[1].real, before + 3600);
  std::optional<Row> stored;
  ASSERT_TRUE(log->get(first.position, false, stored).ok());
  EXPECT_EQ(stored->fields, first.fields);
  EXPECT_EQ(stored->fields[2], Value::ofReal(7));  // ENDED: stamped only by a change

  RecordWrite done{first.fields, std::nullopt};
  done.fields[1] = Value::ofReal(1);  // not what is stored: the add's stamp stays
  ASSERT_TRUE(log->change(first.position, done, &*stored).ok());
  ASSERT_TRUE(log->get(first.position, false, stored).ok());
  EXPECT_EQ(stored->fields[1], first.fields[1]);
  EXPECT_GE(stored->fields[2].real, first.fields[1].real);
  EXPECT_LT(stored->fields[2].real, first.fields[1].real + 60);

  // Newest first by its key; a copy keeps the times it is given.
  std::vector<Row> rows;
  ASSERT_TRUE(log->scan(SendlogRecord::NEWEST_KEY.index, Direction::Forward, KeyBound::start(), 5, rows).ok());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].position, second.position);
  Row copied{99, entry("Copy").fields, std::nullopt};
  copied.fields[0] = Value::ofInteger(-50);
  ASSERT_TRUE(log->put(copied).ok());
  ASSERT_TRUE(log->get(99, false, stored).ok());
  EXPECT_EQ(stored->fields[1], Value::ofReal(7));
  Row third;
  ASSERT_TRUE(log->add(entry("After"), third).ok());
  EXPECT_EQ(third.fields[0], Value::ofInteger(-51));
}

TEST_P(RecordStoreTest, TwoThatCreateAtOnceBothOpenTheOneCatalogue) {
  // Two KX Shells that start at the same moment on a place where nothing is yet: a team's first
  // morning. Each round on a place of its own, both creators let go at once.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    testing::TempDir elsewhere;
    const FreshPlace empty = GetParam().fresh();
    auto a = std::move(makeStores(empty.place, {REPORTS.decl()}).front());
    auto b = std::move(makeStores(empty.place, {REPORTS.decl()}).front());
    FileStatus sa, sb;
    std::latch go(2);
    std::thread other([&] {
      go.arrive_and_wait();
      sb = b->create();
    });
    go.arrive_and_wait();
    sa = a->create();
    other.join();
    ASSERT_TRUE(sa.ok()) << sa.text;
    ASSERT_TRUE(sb.ok()) << sb.text;
    const std::int64_t first = addTo(*a, report("Sales", 1)), second = addTo(*b, report("Stock", 2));
    for (RecordStore* s : {a.get(), b.get()}) {
      std::vector<Row> rows;
      ASSERT_TRUE(s->scan(ReportsRecord::BY_DESCR.index, Direction::Forward, KeyBound::start(), 10, rows).ok());
      ASSERT_EQ(rows.size(), 2u);
      EXPECT_EQ(rows[0].position, first);
      EXPECT_EQ(rows[1].position, second);
    }
    // Once it holds something, a create never takes it for its own.
    auto late = std::move(makeStores(empty.place, {REPORTS.decl()}).front());
    FileStatus s = late->create();
    EXPECT_EQ(s.code, kFileError);
    EXPECT_EQ(s.text, "File already exists");
    EXPECT_FALSE(late->isOpen());
  }
}

// What find anywhere must give, worked out the slow way: every record, those that hold the text
// kept, in key order (A-Z folded, then the bytes, then the position), from the bound on.
struct FindModel {
  struct Record {
    std::int64_t position;
    std::string descr, memo;
  };
  std::vector<Record> records;

  static std::string keyOf(const std::string& s) {
    std::string k = s;
    for (char& c : k)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return k;
  }
  // Whether a record lies at or beyond the bound in `d`.
  static bool beyond(const Record& r, Direction d, const KeyBound& b) {
    if (b.atStart()) return true;
    if (b.values[0].kind == Value::Kind::AboveAll) return d == Direction::Backward;
    const std::string rk = keyOf(r.descr), bk = keyOf(b.values[0].bytes);
    if (rk != bk) return d == Direction::Forward ? rk > bk : rk < bk;
    if (b.position == KeyBound::kBeforeAll) return d == Direction::Forward;
    if (r.position == b.position) return b.inclusive;
    return d == Direction::Forward ? r.position > b.position : r.position < b.position;
  }
  std::vector<std::int64_t> find(const std::string& text, Direction d, const KeyBound& from, int limit) const {
    std::vector<Record> sorted = records;
    std::sort(sorted.begin(), sorted.end(), [](const Record& a, const Record& b) {
      const std::string ka = keyOf(a.descr), kb = keyOf(b.descr);
      return ka != kb ? ka < kb : a.position < b.position;
    });
    if (d == Direction::Backward) std::reverse(sorted.begin(), sorted.end());
    const std::string folded = foldForFind(text);
    std::vector<std::int64_t> out;
    for (const Record& r : sorted)
      if (int(out.size()) < limit && beyond(r, d, from) &&
          (holdsFolded(r.descr, folded) || holdsFolded(r.memo, folded)))
        out.push_back(r.position);
    return out;
  }
};

TEST_P(RecordStoreTest, FindGivesTheRecordsThatHoldTheTextInKeyOrderFromEveryBound) {
  // Equal keys, capitals and accented ones, texts of one and two characters, LIKE's and the
  // full-text query's own characters, a memo alone holding the text, an empty description.
  // é and É in UTF-8, and a capital and small sigma.
  const std::string e = "\xC3\xA9", E = "\xC3\x89", sigma = "\xCE\xA3", small = "\xCF\x83";
  const std::vector<std::pair<std::string, std::string>> reports = {
      {"Warehouse Summary", "Print on green-bar paper."},
      {"warehouse detail", ""},
      {"WAREHOUSE AGING", "Two copies"},
      {"Sales", ""},
      {"Cr" + e + "dit Notes", ""},
      {"CR" + E + "DIT NOTES", "call extension 214"},
      {"Daily Cash Report", ""},
      {"Daily Cash Report", "daily"},
      {"DAILY CASH REPORT", ""},
      {"100% done_x", ""},
      {"quote \"x\" here", ""},
      {"qz", ""},
      {"Stock", "zq and ware"},
      {"ab", ""},
      {"", "warehouse in the memo alone"},
      {"b", sigma + "igma"},
      {"Cr" + E + "dit (x.y) [z]*+?{2}^$|\\", ""},
  };
  FindModel model;
  int number = 0;
  for (const auto& [descr, memo] : reports) model.records.push_back({add(report(descr, ++number, memo)), descr, memo});
  const std::vector<std::string> texts = {
      "ware", "WAREHOUSE", "e", e, E + "dit", "qz", "zq", "green-bar", "%", "_x", "\"x\"", "ab", "b", "214", "nix",
      "daily", "a", small, "y c", " ", "cash report",
      // A letter that folds beside the operators of a regular expression.
      e + "dit (x.y) [z]*+?{2}^$|\\", E + "dit (x", e + "dit (xy", "r" + E + ".", "[z]*"};
  std::vector<KeyBound> bounds = {KeyBound::start(), KeyBound{{Value::ofText("d")}, KeyBound::kBeforeAll, true},
                                  KeyBound{{Value::aboveAll()}, KeyBound::kBeforeAll, true}};
  for (const FindModel::Record& r : model.records) {
    bounds.push_back(KeyBound{{Value::ofText(r.descr)}, r.position, true});
    bounds.push_back(KeyBound{{Value::ofText(r.descr)}, r.position, false});
  }
  for (const std::string& text : texts)
    for (const KeyBound& from : bounds)
      for (Direction d : {Direction::Forward, Direction::Backward})
        for (int limit : {2, 30}) {
          SCOPED_TRACE("\"" + text + "\" " + (d == Direction::Forward ? "forward" : "backward") + " from " +
                       (from.atStart() ? std::string("the start") : from.values[0].bytes) + " " +
                       std::to_string(from.position) + (from.inclusive ? "" : " past") + ", limit " +
                       std::to_string(limit));
          batch.clear();
          FileStatus s = store->scanFound(text, ReportsRecord::BY_DESCR.index, d, from, limit, FieldSet::none(), batch);
          ASSERT_TRUE(s.ok()) << s.text;
          std::vector<std::int64_t> got;
          for (std::size_t i = 0; i < batch.size(); ++i) got.push_back(batch[i].position);
          ASSERT_EQ(got, model.find(text, d, from, limit));
        }
  // The fields asked for come, and the key's, as a scan gives them.
  batch.clear();
  ASSERT_TRUE(store
                  ->scanFound("green", ReportsRecord::BY_DESCR.index, Direction::Forward, KeyBound::start(), 5,
                              FieldSet::none().with(5), batch)
                  .ok());
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].fields[0], Value::ofText("Warehouse Summary"));
  EXPECT_EQ(batch[0].fields[5], Value::ofInteger(1));
  EXPECT_EQ(batch[0].fields[1], Value());
}

TEST_P(RecordStoreTest, FindKeepsUpWithEveryWriteAndFindsWhatIsRareAmongMany) {
  // Enough records that a short text held by few must be looked up, not looked for; changes of
  // the description and the memo, deletes, and copies under one name between two others.
  FindModel model;
  ASSERT_TRUE(store->beginWrites().ok());
  for (int i = 0; i < 1200; ++i) {
    const std::string descr = "Report " + std::to_string(100000 + i * 7 % 1200);
    const std::string memo = i % 400 == 7 ? "has qz inside" : i % 10 == 0 ? "plain memo" : "";
    model.records.push_back({add(report(descr, i + 1, memo)), descr, memo});
  }
  ASSERT_TRUE(store->endWrites(true).ok());
  auto check = [&](const std::string& text) {
    SCOPED_TRACE(text);
    for (Direction d : {Direction::Forward, Direction::Backward}) {
      batch.clear();
      ASSERT_TRUE(store->scanFound(text, 0, d, KeyBound::start(), 40, FieldSet::none(), batch).ok());
      std::vector<std::int64_t> got;
      for (std::size_t i = 0; i < batch.size(); ++i) got.push_back(batch[i].position);
      EXPECT_EQ(got, model.find(text, d, KeyBound::start(), 40));
    }
  };
  for (const char* text : {"qz", "q", "1005", "plain", "t 1001"}) check(text);

  auto& recs = model.records;
  for (int i = 0; i < 60; ++i) {
    FindModel::Record& r = recs[std::size_t(i) * 13];
    r.descr = i % 2 ? "Moved qz " + std::to_string(i) : "Report 100500";  // copies between two names
    r.memo = i % 3 ? "" : "new memo zx";
    ASSERT_TRUE(store->change(r.position, report(r.descr, i * 13 + 1, r.memo), nullptr).ok());
  }
  for (int i = 0; i < 30; ++i) {
    const std::size_t at = std::size_t(1100 - i * 31);
    ASSERT_TRUE(store->remove(recs[at].position, nullptr).ok());
    recs.erase(recs.begin() + std::ptrdiff_t(at));
  }
  for (const char* text : {"qz", "zx", "Moved", "100500", "Report 1005", "memo"}) check(text);
}

TEST_P(RecordStoreTest, KeysMarkedDamagedAreRebuiltAtTheNextOpenAndTheMarkGoes) {
  const std::int64_t pos = add(report("Sales", 1, "Memo"));
  ASSERT_TRUE(store->markKeysDamaged("found by a test").ok());
  // Every store that opens it from now on is told, this one too.
  EXPECT_EQ(make(REPORTS.decl())->open().code, kKeysDamaged);
  EXPECT_EQ(store->open().code, kKeysDamaged);
  ASSERT_TRUE(store->buildKeys().ok());
  auto other = make(REPORTS.decl());
  EXPECT_TRUE(other->open().ok());
  EXPECT_TRUE(store->open().ok());
  EXPECT_EQ(scan(Direction::Forward, KeyBound::start(), 10), (std::vector<std::int64_t>{pos}));
  EXPECT_EQ(get(pos)->memo, "Memo");
}

INSTANTIATE_TEST_SUITE_P(Stores, RecordStoreTest, ::testing::ValuesIn(kStores),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx
