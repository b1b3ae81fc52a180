// The key fields kept of the rows delivered lately: what a list's next batch anchors on.
#include "runtime/files/recent_rows.h"

#include <gtest/gtest.h>

#include "data/reports.h"

namespace kx {
namespace {

// A row of REPORTS: DESCR and RPTIN are key fields, the paths are not.
std::vector<Value> reportRow(const std::string& descr, std::int64_t rptin) {
  return {Value::ofText(descr),     Value::ofText("/srv/r/"), Value::ofText("A.DEF"),
          Value::ofText("/srv/d/"), Value::ofText("D.DEF"),   Value::ofInteger(rptin)};
}

const FieldSet kDescr = FieldSet::none().with(0);
const FieldSet kEvery = FieldSet::first(6);

TEST(RecentRows, KeepsTheKeyFieldsReadAndForgetsTheRest) {
  RecentRows recent(REPORTS.decl());
  recent.remember(7, reportRow("Sales", 3), kEvery);
  const std::vector<Value>* kept = recent.fieldsOf(7, kDescr.with(5));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ((*kept)[0], Value::ofText("Sales"));
  EXPECT_EQ((*kept)[5], Value::ofInteger(3));
  // Not a key field: never asked of it.
  EXPECT_EQ(recent.fieldsOf(7, FieldSet::none().with(1)), nullptr);
  // A read of the description alone keeps no instruction number, even one kept before.
  recent.remember(7, reportRow("Stock", 0), kDescr);
  EXPECT_EQ(recent.fieldsOf(7, kDescr.with(5)), nullptr);
  ASSERT_NE(recent.fieldsOf(7, kDescr), nullptr);
  EXPECT_EQ((*recent.fieldsOf(7, kDescr))[0], Value::ofText("Stock"));
  EXPECT_EQ(recent.fieldsOf(8, kDescr), nullptr);
}

TEST(RecentRows, PositionsThatShareLowBitsAreToldApart) {
  // 1, 1025 and 2049 fall together in the look-up by low bits: each is found, and only its own.
  RecentRows recent(REPORTS.decl());
  for (std::int64_t pos : {1, 1025, 2049}) recent.remember(pos, reportRow("R" + std::to_string(pos), pos), kEvery);
  recent.forget(1025);
  EXPECT_EQ(recent.fieldsOf(1025, kDescr), nullptr);
  for (std::int64_t pos : {1, 2049}) {
    ASSERT_NE(recent.fieldsOf(pos, kDescr), nullptr) << pos;
    EXPECT_EQ((*recent.fieldsOf(pos, kDescr))[0], Value::ofText("R" + std::to_string(pos)));
  }
  recent.clear();
  for (std::int64_t pos : {1, 2049}) EXPECT_EQ(recent.fieldsOf(pos, kDescr), nullptr) << pos;
  // Forgotten and cleared ones take their place again.
  recent.remember(1025, reportRow("Again", 1), kEvery);
  EXPECT_NE(recent.fieldsOf(1025, kDescr), nullptr);
}

TEST(RecentRows, TheOldestGiveWayToTheNewest) {
  RecentRows recent(REPORTS.decl());
  const std::int64_t most = std::int64_t(RecentRows::kMost);
  // Twice round the ring, the second time on positions of the same low bits as the first.
  for (std::int64_t pos = 1; pos <= most; ++pos) recent.remember(pos, reportRow("old", pos), kEvery);
  recent.remember(3, reportRow("again", 3), kEvery);  // kept where it was: no slot given up
  for (std::int64_t pos = 1; pos < most; ++pos) recent.remember(1024 + pos, reportRow("new", pos), kEvery);
  EXPECT_NE(recent.fieldsOf(most, kDescr), nullptr);
  for (std::int64_t pos = 1; pos < most; ++pos) {
    EXPECT_EQ(recent.fieldsOf(pos, kDescr), nullptr) << pos;
    EXPECT_NE(recent.fieldsOf(1024 + pos, kDescr), nullptr) << pos;
  }
}

}  // namespace
}  // namespace kx
