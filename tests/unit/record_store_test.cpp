// The contract of a RecordStore, beneath the file service: scans from every kind of bound, reads
// with and without the memo, and writes with their codes. Run for every store there is, from its
// maker; each test starts from a store created empty in a fresh directory (and, for the server, a
// database of its own).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

#include "data/reports.h"
#include "runtime/files/record_store.h"
#include "runtime/files/store_place.h"
#include "tests/testing/pg_database.h"
#include "tests/testing/temp_dir.h"

namespace kx {
namespace {

// A kind of store: the SQLite files in the current directory, or a database on the tests' server.
struct StoreKind {
  const char* name;
  bool onServer;
};
void PrintTo(const StoreKind& k, std::ostream* os) { *os << k.name; }

class RecordStoreTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    if (GetParam().onServer) database = std::make_unique<testing::PgDatabase>();
    store = make(REPORTS.decl());
    FileStatus s = store->create();
    ASSERT_TRUE(s.ok()) << s.text;
  }
  // Another store of the same kind on the same place: a second KX Shell.
  std::unique_ptr<RecordStore> make(const FileDecl& decl) {
    StorePlace place;
    if (database) place.database = database->conninfo();
    return std::move(makeStores(place, {decl}).front());
  }

  // A report as the store takes it: DESCR, the four paths and files, RPTIN.
  static RecordWrite report(const std::string& descr, int rptin, std::optional<std::string> memo = "") {
    return {{Value::ofText(descr), Value::ofText("p/"), Value::ofText("R.DEF"), Value::ofText("d/"),
             Value::ofText("D.DBD"), Value::ofInteger(rptin)},
            std::move(memo)};
  }
  std::int64_t add(const RecordWrite& r) {
    std::int64_t pos = 0;
    FileStatus s = store->add(r, pos);
    EXPECT_TRUE(s.ok()) << s.text;
    return pos;
  }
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
  std::optional<Row> get(std::int64_t pos) {
    std::optional<Row> row;
    FileStatus s = store->get(pos, true, row);
    EXPECT_TRUE(s.ok()) << s.text;
    return row;
  }

  testing::TempDir dir;
  std::unique_ptr<testing::PgDatabase> database;
  std::unique_ptr<RecordStore> store;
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
  }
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

TEST_P(RecordStoreTest, WritesKeepOrDropTheMemoAsToldAndGiveTheirCodes) {
  const std::int64_t pos = add(report("Sales", 1, "Keep me"));
  EXPECT_TRUE(store->change(pos, report("Sales by region", 1, std::nullopt)).ok());
  EXPECT_EQ(get(pos)->fields[0], Value::ofText("Sales by region"));
  EXPECT_EQ(get(pos)->memo, "Keep me");
  EXPECT_TRUE(store->change(pos, report("Sales", 1, "")).ok());
  EXPECT_EQ(get(pos)->memo, "");

  const std::int64_t other = add(report("Stock", 2, "Its own"));
  std::int64_t unused = 0;
  EXPECT_EQ(store->add(report("Copy", 2, "never"), unused).code, kDuplicateKey);
  EXPECT_EQ(store->change(pos, report("Sales", 2)).code, kDuplicateKey);
  EXPECT_EQ(get(pos)->fields[5], Value::ofInteger(1));
  EXPECT_EQ(scan(Direction::Forward, KeyBound::start(), 10), (std::vector<std::int64_t>{pos, other}));

  EXPECT_TRUE(store->remove(other).ok());
  EXPECT_FALSE(get(other));
  EXPECT_EQ(store->remove(other).code, kRecordNotFound);
  EXPECT_EQ(store->change(other, report("Stock", 2)).code, kRecordNotFound);
  // A position is never given out twice.
  EXPECT_GT(add(report("Stock", 3)), other);
}

INSTANTIATE_TEST_SUITE_P(Stores, RecordStoreTest,
                         ::testing::Values(StoreKind{"Sqlite", false}, StoreKind{"Pg", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx
