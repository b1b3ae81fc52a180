// The list engine and the form it calls: Ins, Enter and Del open it on the right record, the page
// is rebuilt around what the form wrote, and Reject and Esc end the list.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "data/globals.h"
#include "data/reports.h"
#include "tests/scenario/list_engine_fixture.h"

namespace kx::testing {
namespace {

TEST_F(ListEngineTest, EmptyFileOpensTheAddFormAtOnceAndLeavingItEndsTheList) {
  fill(0);
  EXPECT_TRUE(run("TEST_LIST"));  // no key read at all
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].action, kActionAdd);
  EXPECT_EQ(forms[0].number, 999);  // the preset ran
  EXPECT_EQ(forms[0].position, 0);
  EXPECT_EQ(GLO.ACTION, kActionNone);
}

TEST_F(ListEngineTest, EmptyFileAddShowsTheNewRecordAloneInRow1) {
  fill(0);
  form = [] {
    REP.DESCR = "Sales";
    REPORTS.add();
    GLO.ACTION = kActionNone;
  };
  EXPECT_FALSE(run("TEST_LIST"));
  EXPECT_EQ(last().rows, std::vector<int>{999});
  EXPECT_EQ(last().bar, 1);
}

TEST_F(ListEngineTest, InsAddsAndThePageOpensOnTheNewRecord) {
  struct Case {
    std::string description;
    int first, bar;  // -1: the new record's place
  };
  for (const Case& c : {Case{"Item 150a", -1, 1}, Case{"zzz", 288, 13}}) {
    SCOPED_TRACE(c.description);
    REPORTS.close();
    std::filesystem::remove("REPORTS.DAT");
    fill(300);
    turns.clear();
    form = [&] {
      REP.DESCR = c.description;
      REPORTS.add();
      GLO.ACTION = kActionNone;
    };
    press(kIns);
    EXPECT_FALSE(run("TEST_LIST"));
    reports.push_back({c.description, 999});
    order = keyOrder(reports);
    int first = c.first < 0 ? indexOf(999) : c.first;
    EXPECT_EQ(last().rows, slice(first, 13));
    EXPECT_EQ(last().bar, c.bar);
    EXPECT_EQ(last().rows[last().bar - 1], 999);
  }
}

TEST_F(ListEngineTest, AFormThatWritesNothingLeavesThePageAsItWas) {
  fill(30);
  keys({kDown, kDown, kEnter, kIns, kDel});
  EXPECT_FALSE(run("TEST_LIST"));
  ASSERT_EQ(forms.size(), 3u);
  EXPECT_EQ(forms[0].action, kActionChange);
  EXPECT_EQ(forms[0].number, order[2]);
  EXPECT_EQ(forms[0].position, positionOf(order[2]));
  EXPECT_EQ(forms[1].action, kActionAdd);
  EXPECT_EQ(forms[1].position, 0);
  EXPECT_EQ(forms[1].description, "");
  EXPECT_EQ(forms[2].action, kActionDelete);
  EXPECT_EQ(forms[2].number, order[2]);
  // Only the highlighted record was read each time; the page and the bar stayed.
  EXPECT_EQ(readsPerAction(), (std::vector<long>{1, 0, 1}));
  EXPECT_EQ(last().rows, slice(0, 13));
  EXPECT_EQ(last().bar, 3);
}

TEST_F(ListEngineTest, EnterAndAChangeRebuildThePageAtTheRecordsNewPlace) {
  fill(300);
  form = [] {
    REP.DESCR = "Item 250x";
    REPORTS.change();
    GLO.ACTION = kActionNone;
  };
  keys({kDown, kEnter});
  EXPECT_FALSE(run("TEST_LIST"));
  int changed = order[1];
  reports[std::find_if(reports.begin(), reports.end(), [&](const Report& r) { return r.number == changed; }) -
          reports.begin()]
      .description = "Item 250x";
  // Positions stay, so key order is description then the original adding order.
  order = keyOrder(reports);
  EXPECT_EQ(last().rows, slice(indexOf(changed), 13));
  EXPECT_EQ(last().bar, 1);
}

TEST_F(ListEngineTest, DelAndADeleteRedrawFromTheFirstEntryAndKeepTheBarRow) {
  fill(300);
  form = [] {
    REPORTS.remove();
    GLO.ACTION = kActionNone;
  };
  keys({kPgDn, kDown, kDown, kDel, kUp, kUp, kDel});
  EXPECT_FALSE(run("TEST_LIST"));
  std::vector<int> left = slice(0, 300);
  left.erase(left.begin() + 15);
  EXPECT_EQ(turns[4].rows, std::vector<int>(left.begin() + 13, left.begin() + 26));
  EXPECT_EQ(turns[4].bar, 3);
  // Row 1 deleted: the page starts at the record after it.
  left.erase(left.begin() + 13);
  EXPECT_EQ(last().rows, std::vector<int>(left.begin() + 13, left.begin() + 26));
  EXPECT_EQ(last().bar, 1);
}

TEST_F(ListEngineTest, AfterADeleteOnAShortListTheBarMovesToTheLastFilledRow) {
  fill(13);
  form = [] {
    if (GLO.ACTION != kActionDelete) return;
    REPORTS.remove();
    GLO.ACTION = kActionNone;
  };
  keys(times(kDown, 12) + std::vector<int>{kDel, kEnter});
  EXPECT_FALSE(run("TEST_LIST"));
  EXPECT_EQ(last().rows, slice(0, 12));
  EXPECT_EQ(last().bar, 12);
  // Enter acts on the record the bar now stands on.
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[1].action, kActionChange);
  EXPECT_EQ(forms[1].number, order[11]);
  const Screen& s = seen();
  EXPECT_EQ(s.at(kFirstRow + 11, 11).attr, 0x1F);
  EXPECT_EQ(s.at(kFirstRow + 12, 11).attr, 0x70);
}

TEST_F(ListEngineTest, RejectAndEscEndTheListWithTheModeAsOnEntry) {
  fill(20);
  for (int way : {kReject, kEsc}) {
    SCOPED_TRACE(way);
    turns.clear();
    GLO.ACTION = kActionNone;
    type("it");
    press(kIns);  // the form writes nothing and answers 1
    press(way);
    EXPECT_TRUE(run("TEST_LIST"));
    EXPECT_EQ(GLO.ACTION, kActionNone);
    EXPECT_TRUE(console.exhausted());
  }
}

}  // namespace
}  // namespace kx::testing
