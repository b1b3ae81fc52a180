// A catalogue damaged on disk: a bit flipped in a page of a key or of a table, the file cut short,
// pages zeroed or swapped. What KX Shell shows of it is what was written, or it says that the file
// is damaged, with the file's name: nothing read of a damaged part is ever shown as data.
#include <sqlite3.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "data/globals.h"
#include "data/reports.h"
#include "data/rozodi.h"
#include "data/sendlog.h"
#include "runtime/terminal/script_console.h"
#include "runtime/terminal/text.h"
#include "runtime/ui/halt.h"
#include "runtime/ui/procedures.h"
#include "runtime/ui/window.h"
#include "runtime/waits/daily_check.h"
#include "runtime/waits/file_waits.h"
#include "tests/scenario/report_records.h"
#include "tests/testing/catalogue.h"
#include "tests/testing/scenario.h"
#include "tests/testing/sql.h"

namespace kx::testing {
namespace {

constexpr std::size_t kPage = 4096;

std::string bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& file, const std::string& content) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// "Report 0001 ..." numbered 1 ... n: long enough that each key takes a few pages.
std::string descriptionOf(int i) {
  std::string n = std::to_string(i);
  return "Report " + std::string(4 - n.size(), '0') + n + " of the monthly figures";
}

// The pages of a table or index of `file`, as SQLite numbers them (from 1).
std::vector<std::size_t> pagesOf(const std::string& file, const std::string& name) {
  Sql sql(file);
  std::vector<std::size_t> out;
  const std::string list = sql.one("SELECT group_concat(pageno) FROM dbstat WHERE name = '" + name + "'");
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    out.push_back(std::stoul(list.substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

// Flips the high bit of the first byte of `text` where it stands in a page of `name` of the file.
void flipIn(std::string& file, const std::vector<std::size_t>& pages, const std::string& text) {
  for (std::size_t page : pages) {
    const std::size_t found = file.substr((page - 1) * kPage, kPage).find(text);
    if (found == std::string::npos) continue;
    file[(page - 1) * kPage + found] ^= char(0x80);
    return;
  }
  ADD_FAILURE() << text << " is in none of those pages";
}

class DamagedCatalogue : public Scenario {
 protected:
  // A catalogue of `n` reports, some with instructions of a page or more; its bytes.
  std::string catalogue(int n) {
    openReports();
    inOneTransaction(REPORTS, [&] {
      for (int i = 1; i <= n; ++i) {
        std::string memo;
        for (int line = 0; line < (i * 7) % 40; ++line) memo += "Line " + std::to_string(line) + " of the notes\n";
        addReport({descriptionOf(i), i, "/r/", "R.DEF", "/d/", "D.DEF", memo});
      }
    });
    REPORTS.close();
    return bytes("REPORTS.DAT");
  }
  // The list of report definitions, as the menu opens it, and whatever keys follow.
  void onTheMenuTheDefinitions() {
    registerProcedure("RAZ_MENU", [] { call("SHO_REPORTS2"); });
  }
  void closeFiles() {
    REPORTS.close();
    ROZODI.close();
  }

  // A bit flipped in the description of report 2 where the index `index` holds it: the list of
  // definitions stops before it shows a row, and the next start rebuilds the keys.
  void aFlipInStopsTheListAndIsRebuiltAtTheNextStart(const std::string& index) {
    std::string damaged = catalogue(200);
    flipIn(damaged, pagesOf("REPORTS.DAT", index), descriptionOf(2));
    writeBytes("REPORTS.DAT", damaged);

    onTheMenuTheDefinitions();
    EXPECT_EQ(haltOf("REZUZUR"), "Cannot Read " + reports +
                                     " - Error: Key BY_DESCR does not match its records - the keys are rebuilt at the "
                                     "next start");
    for (int r = 8; r <= 20; ++r) EXPECT_EQ(text(r, 12, 1), " ") << "a row was shown at row " << r;
    closeFiles();

    press(kEsc);
    ASSERT_TRUE(run("REZUZUR"));
    EXPECT_TRUE(shown(25, 1, centre("REBUILDING KEY FILES FOR REPORTS.DAT", 80)));
    EXPECT_TRUE(shown(9, 12, descriptionOf(2)));
    closeFiles();
    EXPECT_EQ(Sql("REPORTS.DAT").one("PRAGMA integrity_check"), "ok");
  }

  const std::string reports = padTo("REPORTS.DAT", 64);
};

TEST_F(DamagedCatalogue, AKeyAtOddsWithItsRecordStopsTheReadAndIsRebuiltAtTheNextStart) {
  // One bit of one description in the key's page: the key now says "\xD2eport 0002 ...", which a
  // list would show as "?eport 0002", while the record holds "Report 0002".
  aFlipInStopsTheListAndIsRebuiltAtTheNextStart("BY_DESCR");
}

// The lists read the key and its copy side by side: the copy at odds with the key stops the read
// as the key at odds with its records does, and the rebuild mends it.
TEST_F(DamagedCatalogue, TheKeysCopyAtOddsWithTheKeyStopsTheReadAndIsRebuiltAtTheNextStart) {
  aFlipInStopsTheListAndIsRebuiltAtTheNextStart("BY_DESCR_COPY");
}

// The check that reads the whole file runs beside the user's work, once a day: a file it finds
// whole keeps the time, keys it finds damaged are marked for the rebuild at the next start, and
// any other damage is only reported.
TEST_F(DamagedCatalogue, TheFullCheckMarksDamagedKeysAndKeepsWhenItFoundTheFileWhole) {
  using Kind = FullCheck::Outcome::Kind;
  constexpr std::int64_t kDay = 86400, kNow = 1700000000;
  const std::string good = catalogue(200);
  std::string damaged = good;
  flipIn(damaged, pagesOf("REPORTS.DAT", "BY_DESCR"), descriptionOf(2));
  writeBytes("REPORTS.DAT", damaged);

  FullCheck::Outcome o = REPORTS.fullCheck()->run(kNow, kDay);
  EXPECT_EQ(o.kind, Kind::Damaged);
  ASSERT_FALSE(o.problems.empty());
  EXPECT_EQ(o.problems.front(), "row 2 missing from index BY_DESCR");
  EXPECT_TRUE(o.keysOnly);
  EXPECT_TRUE(o.keysMarked);
  REPORTS.open();
  EXPECT_EQ(errorCode(), kKeysDamaged);
  REPORTS.buildKeys();
  ASSERT_EQ(errorCode(), kNoError) << errorText();
  REPORTS.close();

  struct Run {
    std::int64_t at;
    Kind kind;
    std::int64_t kept;  // the time of the last clean check in the file afterwards
  };
  for (const Run& r : {Run{kNow, Kind::Whole, kNow}, Run{kNow + kDay - 1, Kind::Recent, kNow},
                       Run{kNow + kDay, Kind::Whole, kNow + kDay}, Run{kNow - 1, Kind::Whole, kNow - 1}}) {
    SCOPED_TRACE(r.at - kNow);
    EXPECT_EQ(REPORTS.fullCheck()->run(r.at, kDay).kind, r.kind);
    EXPECT_EQ(Sql("REPORTS.DAT").one("SELECT CHECKED FROM KX_CHECKED"), std::to_string(r.kept));
  }

  // A page of the records zeroed: reported, and nothing is marked that a rebuild could not mend.
  damaged = good;
  const std::size_t page = pagesOf("REPORTS.DAT", "REPORTS").back();
  std::fill(damaged.begin() + long((page - 1) * kPage), damaged.begin() + long(page * kPage), '\0');
  writeBytes("REPORTS.DAT", damaged);
  o = REPORTS.fullCheck()->run(kNow, kDay);
  EXPECT_EQ(o.kind, Kind::Damaged) << (o.problems.empty() ? "" : o.problems.front());
  EXPECT_FALSE(o.keysOnly);
  EXPECT_FALSE(o.keysMarked);
  EXPECT_EQ(Sql("REPORTS.DAT").one("SELECT count(*) FROM sqlite_schema WHERE name = 'KX_KEYS_DAMAGED'"), "0");

  // A file that is not one of ours (an empty one being made just now, say) is left as it is.
  writeBytes("REPORTS.DAT", "");
  EXPECT_EQ(REPORTS.fullCheck()->run(kNow, kDay).kind, Kind::NotDone);
  EXPECT_EQ(bytes("REPORTS.DAT"), "");
}

// The program's own daily check: it starts once the menu is there, and what it finds is told in a
// notice over the menu, with what to do; the program goes on.
TEST_F(DamagedCatalogue, WhatTheDailyCheckFindsIsToldOverTheMenuAndTheProgramGoesOn) {
  std::string damaged = catalogue(200);
  flipIn(damaged, pagesOf("REPORTS.DAT", "BY_DESCR"), descriptionOf(2));
  writeBytes("REPORTS.DAT", damaged);
  int keys = 0;
  registerProcedure("RAZ_MENU", [&keys] {
    Window w(WindowDesc{.rows = 3, .cols = 10, .colour = 0x1F, .help = "", .elements = {Pause{2, 2}}});
    for (; keys < 2; ++keys) w.accept();
  });
  checkDataFilesDaily({&REPORTS, &ROZODI}, {&SENDLOG});  // no send log yet: nothing to check there
  pause(1);
  meanwhile(waitForDailyCheck);  // the check is over while the user looks at the menu ...
  press(' ');                    // ... and a key later the notice is there
  pause(1);
  press(' ');  // answered
  pause(1);
  press(' ');
  EXPECT_TRUE(run("REZUZUR"));
  stopDailyCheck();
  EXPECT_EQ(keys, 2);
  auto told = [&](const std::string& text) {
    for (const Screen& f : console.frames())
      for (int r = 1; r <= kScreenRows; ++r)
        if (f.rowUtf8(r).find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(told("The daily check found damaged keys in REPORTS.DAT: row 2 missing"));
  EXPECT_TRUE(told("They are rebuilt the next time KX Shell"));
  REPORTS.open();
  EXPECT_EQ(errorCode(), kKeysDamaged);
}

// ---- The attack's structural damage

// The parts of a page, for damage put exactly where it is meant to go (SQLite's file format).
struct Pages {
  std::string& file;
  std::size_t start(std::size_t page) const { return (page - 1) * kPage + (page == 1 ? 100 : 0); }
  unsigned byte(std::size_t at) const { return static_cast<unsigned char>(file[at]); }
  bool isLeaf(std::size_t page) const { return byte(start(page)) == 0x0D || byte(start(page)) == 0x0A; }
  bool isTable(std::size_t page) const { return byte(start(page)) == 0x0D || byte(start(page)) == 0x05; }
  // Cell k of a page: its pointers follow the header, of 8 bytes on a leaf and 12 on an interior.
  std::size_t cell(std::size_t page, int k) const {
    const std::size_t pointer = start(page) + (isLeaf(page) ? 8 : 12) + 2 * std::size_t(k);
    return (page - 1) * kPage + (byte(pointer) << 8 | byte(pointer + 1));
  }
  std::size_t varint(std::size_t& at) const {
    std::size_t v = 0;
    for (;; ++at) {
      v = v << 7 | (byte(at) & 0x7F);
      if (!(byte(at) & 0x80)) return ++at, v;
    }
  }
  // The record of cell k of a leaf: where it starts and how long it is (a table's cell holds its
  // position between the two).
  std::pair<std::size_t, std::size_t> record(std::size_t page, int k) const {
    std::size_t at = cell(page, k);
    const std::size_t size = varint(at);
    if (isTable(page)) varint(at);
    return {at, size};
  }
  std::size_t lastOfRecord(std::size_t page, int k) const {
    auto [at, size] = record(page, k);
    return at + size - 1;
  }
  void flip(std::size_t at, unsigned bits) { file[at] = char(byte(at) ^ bits); }
  void zero(std::size_t page) { std::fill_n(file.begin() + long((page - 1) * kPage), kPage, '\0'); }
  void swap(std::size_t a, std::size_t b) {
    std::swap_ranges(file.begin() + long((a - 1) * kPage), file.begin() + long(a * kPage),
                     file.begin() + long((b - 1) * kPage));
  }
  // Where `text` first stands in one of `pages`.
  std::size_t find(const std::vector<std::size_t>& pages, const std::string& text) const {
    for (std::size_t page : pages)
      if (std::size_t at = file.substr((page - 1) * kPage, kPage).find(text); at != std::string::npos)
        return (page - 1) * kPage + at;
    ADD_FAILURE() << text << " is in none of the pages";
    return 0;
  }
};

// The pages of one table or index: its root, and the leaves below it.
struct Tree {
  std::size_t root;
  std::vector<std::size_t> leaves;
};
Tree treeOf(const std::string& file, const std::string& name) {
  Sql sql(file);
  Tree t{std::stoul(sql.one("SELECT pageno FROM dbstat WHERE name = '" + name + "' AND path = '/'")), {}};
  const std::string list =
      sql.one("SELECT group_concat(pageno) FROM dbstat WHERE name = '" + name + "' AND pagetype = 'leaf'");
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    t.leaves.push_back(std::stoul(list.substr(at, end - at)));
    at = end + 1;
  }
  return t;
}

// SQLite's own word on a file: whole, or damaged.
bool sqliteCallsWhole(const std::string& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  bool whole =
      sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW &&
      std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) == "ok" && sqlite3_step(s) == SQLITE_DONE;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return whole;
}

// What one start of the program on a damaged file came to, with every report read as the lists
// and forms read them: each key from its start, then each report with its instructions.
struct Walk {
  std::string halt;
  bool rebuilt = false;
  std::vector<std::string> shownWrongly;  // a key's fields, or a form's, other than those written
  std::set<std::int32_t> otherField;      // a list's fields of another key, other than those written
  std::set<std::int32_t> otherMemo;       // instructions other than those written
};

// Bits flipped in the pages of the keys and of the tables, the file cut short, pages zeroed and
// pages swapped: 32 files built from one catalogue of 200 reports. Each one that SQLite's own
// check calls damaged is refused at start-up, mended by the key rebuild at the next start, or
// reported: by the read that meets the damage, with the file's name, or else by the daily check.
// None is read end to end without a word, and no key's field, nor any field of a report read
// whole, is shown other than it was written.
TEST_F(DamagedCatalogue, EveryStructuralDamageIsRefusedMendedOrReported) {
  const std::string good = catalogue(200);
  const Tree byDescr = treeOf("REPORTS.DAT", "BY_DESCR"), byNumber = treeOf("REPORTS.DAT", "RPTIN_KEY"),
             records = treeOf("REPORTS.DAT", "REPORTS"), memos = treeOf("REPORTS.DAT", "INSTRUCT"),
             schemaTree = treeOf("REPORTS.DAT", "sqlite_schema");
  std::vector<std::size_t> schema = schemaTree.leaves;
  schema.push_back(schemaTree.root);
  ASSERT_GE(byDescr.leaves.size(), 3u);
  ASSERT_GE(records.leaves.size(), 3u);
  ASSERT_NE(byDescr.root, byDescr.leaves.front());
  ASSERT_NE(records.root, records.leaves.front());
  std::vector<StoredReport> written;
  for (int i = 1; i <= 200; ++i) {
    std::string memo;
    for (int line = 0; line < (i * 7) % 40; ++line)
      memo += (line ? "\n" : "") + ("Line " + std::to_string(line) + " of the notes");
    written.push_back({descriptionOf(i), i, "/r/", "R.DEF", "/d/", "D.DEF", memo});
  }

  struct Case {
    const char* what;
    std::function<void(Pages&)> damage;
  };
  const std::string two = descriptionOf(2), seven = descriptionOf(7), five = descriptionOf(5);
  // clang-format off
  const Case cases[] = {
      // Bits flipped in the keys: the issue's own case first.
      {"a description's high bit in a leaf of BY_DESCR", [&](Pages& p) { p.flip(p.find(byDescr.leaves, two), 0x80); }},
      {"a digit of a description in BY_DESCR", [&](Pages& p) { p.flip(p.find(byDescr.leaves, seven) + 10, 0x01); }},
      {"a letter's case in BY_DESCR", [&](Pages& p) { p.flip(p.find(byDescr.leaves, two), 0x20); }},
      {"the record position of an entry of BY_DESCR", [&](Pages& p) { p.flip(p.find(byDescr.leaves, five) + five.size(), 0x02); }},
      {"the cell count of a leaf of BY_DESCR", [&](Pages& p) { p.flip(p.start(byDescr.leaves[1]) + 4, 0x01); }},
      {"a cell pointer of a leaf of BY_DESCR", [&](Pages& p) { p.flip(p.start(byDescr.leaves[1]) + 9, 0x04); }},
      {"the last child of the root of BY_DESCR", [&](Pages& p) { p.flip(p.start(byDescr.root) + 11, 0x01); }},
      {"a number in a leaf of RPTIN_KEY", [&](Pages& p) { p.flip(p.lastOfRecord(byNumber.leaves[0], 10) - 1, 0x01); }},
      {"the record position of an entry of RPTIN_KEY", [&](Pages& p) { p.flip(p.lastOfRecord(byNumber.leaves[0], 20), 0x01); }},
      // Bits flipped in the tables.
      {"a description in a leaf of the records", [&](Pages& p) { p.flip(p.find(records.leaves, descriptionOf(3)), 0x80); }},
      {"a number in a leaf of the records", [&](Pages& p) { p.flip(p.lastOfRecord(records.leaves[0], 5), 0x01); }},
      {"the length of a description in a record's header", [&](Pages& p) { p.flip(p.record(records.leaves[0], 6).first + 2, 0x02); }},
      {"the cell count of a leaf of the records", [&](Pages& p) { p.flip(p.start(records.leaves[1]) + 4, 0x01); }},
      {"a child of the root of the records", [&](Pages& p) { p.flip(p.start(records.root) + 11, 0x01); }},
      {"the cell count of a leaf of the instructions", [&](Pages& p) { p.flip(p.start(memos.leaves[0]) + 4, 0x02); }},
      {"the length of an instruction in its header", [&](Pages& p) { p.flip(p.record(memos.leaves[0], 3).first + 2, 0x02); }},
      // The schema and the file's header.
      {"the text of a key in the schema", [&](Pages& p) { p.flip(p.find(schema, "CREATE INDEX BY_DESCR") + 8, 0x20); }},
      {"the root page of a key in the schema", [&](Pages& p) { p.flip(p.find(schema, "BY_DESCRREPORTS") + 15, 0x01); }},
      {"the page size in the header", [](Pages& p) { p.flip(16, 0x01); }},
      {"the page count in the header", [](Pages& p) { p.flip(31, 0x01); }},
      {"the first free page in the header", [](Pages& p) { p.flip(35, 0x04); }},
      // Cut short.
      {"the last page cut off", [](Pages& p) { p.file.resize(p.file.size() - kPage); }},
      {"cut to half", [](Pages& p) { p.file.resize(p.file.size() / 2); }},
      {"cut inside a page", [](Pages& p) { p.file.resize(p.file.size() - 1000); }},
      // Zeroed.
      {"a leaf of BY_DESCR zeroed", [&](Pages& p) { p.zero(byDescr.leaves[1]); }},
      {"a leaf of the records zeroed", [&](Pages& p) { p.zero(records.leaves[1]); }},
      {"the root of the records zeroed", [&](Pages& p) { p.zero(records.root); }},
      {"a leaf of the instructions zeroed", [&](Pages& p) { p.zero(memos.leaves[0]); }},
      {"the first page zeroed", [](Pages& p) { p.zero(1); }},
      // Swapped.
      {"two leaves of the records swapped", [&](Pages& p) { p.swap(records.leaves[0], records.leaves[2]); }},
      {"a leaf of BY_DESCR swapped with one of the records", [&](Pages& p) { p.swap(byDescr.leaves[0], records.leaves[1]); }},
      {"two leaves of BY_DESCR swapped", [&](Pages& p) { p.swap(byDescr.leaves[0], byDescr.leaves[2]); }},
  };
  // clang-format on

  auto startAndWalk = [&] {
    Walk w;
    closeFiles();
    unwatchDataFiles();
    resetGlobals();
    FakeClock time;
    ScriptConsole keys(time);
    installConsole(keys, time);
    registerProcedure("RAZ_MENU", [&] {
      std::set<std::int32_t> seen;
      for (KeyId key : {ReportsRecord::BY_DESCR, ReportsRecord::RPTIN_KEY}) {
        REPORTS.setToStart(key);
        while (!REPORTS.atEnd()) {
          REPORTS.next();
          if (errorCode() != kNoError) break;
          const std::int32_t pos = REPORTS.position();
          seen.insert(pos);
          const bool byNumber = key.index == ReportsRecord::RPTIN_KEY.index;
          const bool descrRight = pos >= 1 && pos <= 200 && REP.DESCR.clip() == written[pos - 1].descr;
          const bool numberRight = pos >= 1 && pos <= 200 && REP.RPTIN == written[pos - 1].rptin;
          if (!(byNumber ? numberRight : descrRight))
            w.shownWrongly.push_back("by key: " + std::to_string(pos) + " " + REP.DESCR.clip());
          else if (!descrRight || !numberRight)
            w.otherField.insert(pos);
        }
      }
      for (std::int32_t pos : seen) {
        REPORTS.get(pos);
        if (errorCode() != kNoError) continue;
        StoredReport read = fromBuffer(), was = pos >= 1 && pos <= 200 ? written[pos - 1] : StoredReport{};
        if (read.instruct != was.instruct) w.otherMemo.insert(pos);
        read.instruct = was.instruct;
        if (read != was) w.shownWrongly.push_back("read whole: " + std::to_string(pos) + " " + REP.DESCR.clip());
      }
    });
    try {
      call("REZUZUR");
    } catch (const Halted& h) {
      w.halt = h.message;
    } catch (const ScriptExhausted&) {
      w.halt = "(still waiting for a key)";
    }
    for (const Screen& f : keys.frames())
      w.rebuilt = w.rebuilt || f.rowUtf8(25) == centre("REBUILDING KEY FILES FOR REPORTS.DAT", 80);
    closeFiles();
    return w;
  };

  int calledDamaged = 0, refused = 0, mended = 0, atRead = 0, byTheCheck = 0, memosHidden = 0, otherFields = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = good;
    Pages at{damaged};
    c.damage(at);
    writeBytes("REPORTS.DAT", damaged);
    const bool whole = sqliteCallsWhole("REPORTS.DAT");

    const Walk first = startAndWalk();
    EXPECT_EQ(first.shownWrongly, std::vector<std::string>{});
    const bool haltedAtOpen = first.halt.rfind("Cannot Open " + reports, 0) == 0;
    const bool haltedAtRead = first.halt.rfind("Cannot Read " + reports + " - Error: ", 0) == 0;
    EXPECT_TRUE(first.halt.empty() || haltedAtOpen || haltedAtRead) << first.halt;
    const FullCheck::Outcome checked = REPORTS.fullCheck()->run(std::time(nullptr), 0);
    const bool reported = checked.kind == FullCheck::Outcome::Kind::Damaged;
    // A list checks the key it goes by: a record whose number was flipped shows it in the list
    // by description (one look into the other key a row would double a list's cost), until the
    // walk by number or a form reads it.
    if (!first.otherField.empty()) {
      EXPECT_TRUE(haltedAtRead || reported) << first.otherField.size() << " rows shown with another field";
      otherFields += int(first.otherField.size());
    }
    // Instructions that a damaged page of their own table hides read as none: no read can tell
    // that a report had some, and only the daily check sees the page.
    if (!first.otherMemo.empty()) {
      EXPECT_TRUE(reported) << first.otherMemo.size() << " reports shown with other instructions";
      memosHidden += int(first.otherMemo.size());
    }
    // A key found at odds with its records is rebuilt at the next start.
    bool mendedNext = false;
    if (first.halt.find(" - the keys are rebuilt at the next start") != std::string::npos) {
      EXPECT_TRUE(startAndWalk().rebuilt);
      mendedNext = sqliteCallsWhole("REPORTS.DAT");
    }
    if (whole) continue;
    ++calledDamaged;
    EXPECT_TRUE(haltedAtOpen || haltedAtRead || reported) << "read end to end without a word";
    refused += haltedAtOpen;
    mended += mendedNext;
    atRead += haltedAtRead && !mendedNext;
    byTheCheck += !haltedAtOpen && !haltedAtRead && reported;
  }
  std::cout << "[          ] " << std::size(cases) << " damaged files, " << calledDamaged
            << " of them damaged by SQLite's check: " << refused << " refused at start-up, " << mended
            << " told by the read that met it and mended at the next start, " << atRead
            << " told by the read that met it, " << byTheCheck << " told by the daily check (" << memosHidden
            << " reports' instructions hidden until then); " << otherFields
            << " list rows showed a field of another key as the damaged record holds it before the read that told\n";
  EXPECT_EQ(refused + mended + atRead + byTheCheck, calledDamaged);
}

// A list reads its rows from BY_DESCR and the same rows again from the key's copy, and shows them
// only where the two agree: whichever of them is damaged, and however, it shows no row other than
// it was written, and the read that meets the damage tells it.
TEST_F(DamagedCatalogue, AListShowsNoRowOfADamagedKeyOrOfItsCopy) {
  const std::string good = catalogue(200);
  const Tree trees[] = {treeOf("REPORTS.DAT", "BY_DESCR"), treeOf("REPORTS.DAT", "BY_DESCR_COPY")};
  struct Case {
    const char* what;
    std::function<void(Pages&, const Tree&)> damage;
  };
  const std::string two = descriptionOf(2), five = descriptionOf(5);
  // clang-format off
  const Case cases[] = {
      {"a description's high bit", [&](Pages& p, const Tree& t) { p.flip(p.find(t.leaves, two), 0x80); }},
      {"a letter's case", [&](Pages& p, const Tree& t) { p.flip(p.find(t.leaves, two), 0x20); }},
      {"the record position of an entry", [&](Pages& p, const Tree& t) { p.flip(p.find(t.leaves, five) + five.size(), 0x02); }},
      {"the instruction number of an entry", [&](Pages& p, const Tree& t) { p.flip(p.lastOfRecord(t.leaves[0], 3) - 1, 0x01); }},
      {"the cell count of a leaf", [&](Pages& p, const Tree& t) { p.flip(p.start(t.leaves[1]) + 4, 0x01); }},
      {"a cell pointer of a leaf", [&](Pages& p, const Tree& t) { p.flip(p.start(t.leaves[1]) + 9, 0x04); }},
      {"two leaves swapped", [&](Pages& p, const Tree& t) { p.swap(t.leaves[0], t.leaves[2]); }},
      {"a leaf zeroed", [&](Pages& p, const Tree& t) { p.zero(t.leaves[1]); }},
  };
  // clang-format on
  for (const Tree& tree : trees)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(&tree == trees ? "BY_DESCR: " : "BY_DESCR_COPY: ") + c.what);
      std::string damaged = good;
      Pages at{damaged};
      c.damage(at, tree);
      writeBytes("REPORTS.DAT", damaged);
      std::vector<std::string> shownWrongly;
      bool told = false;
      try {
        REPORTS.open();
        const FieldSet fields = REPORTS.fieldsAt({REP.DESCR, &REP.RPTIN});
        for (REPORTS.setToStart(ReportsRecord::BY_DESCR); errorCode() == kNoError && !REPORTS.atEnd();) {
          REPORTS.next(fields);
          const std::int32_t pos = REPORTS.position();
          if (errorCode() == kNoError && (REP.DESCR.clip() != descriptionOf(pos) || REP.RPTIN != pos))
            shownWrongly.push_back(std::to_string(pos) + " " + REP.DESCR.clip() + " " + std::to_string(REP.RPTIN));
        }
        told = errorCode() != kNoError;
      } catch (const Halted&) {
        told = true;
      }
      EXPECT_EQ(shownWrongly, std::vector<std::string>{});
      EXPECT_TRUE(told) << "read end to end without a word";
      closeFiles();
    }
}

}  // namespace
}  // namespace kx::testing
