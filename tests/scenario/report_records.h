#pragma once
// Records of REPORTS for the scenarios of the forms and the lists: put in, and read back as the
// file holds them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/globals.h"
#include "data/reports.h"
#include "runtime/files/data_file.h"
#include "tests/testing/sql.h"

namespace kx::testing {

struct StoredReport {
  std::string descr;
  std::int32_t rptin = 0;
  std::string rptPath, rptDef, datPath, dataDef, instruct;
  bool operator==(const StoredReport&) const = default;
};

inline void PrintTo(const StoredReport& r, std::ostream* os) {
  *os << "{" << r.descr << ", " << r.rptin << ", " << r.rptPath << ", " << r.rptDef << ", " << r.datPath << ", "
      << r.dataDef << ", \"" << r.instruct << "\"}";
}

// Opens REPORTS.DAT in the current directory, created empty when it is missing.
inline void openReports() {
  REPORTS.open();
  if (errorCode() == kFileNotFound) REPORTS.create();
  ASSERT_EQ(errorCode(), kNoError) << errorText();
}

// The record buffer, cleared, then holding r.
inline void putInBuffer(const StoredReport& r) {
  REPORTS.clear();
  REP.DESCR = r.descr;
  REP.RPTIN = r.rptin;
  REP.RPT_PATH = r.rptPath;
  REP.RPT_DEF = r.rptDef;
  REP.DAT_PATH = r.datPath;
  REP.DATA_DEF = r.dataDef;
  REP.INSTRUCT = r.instruct;
}

// Adds a record and returns its position.
inline std::int32_t addReport(const StoredReport& r) {
  putInBuffer(r);
  REPORTS.add();
  EXPECT_EQ(errorCode(), kNoError) << errorText();
  std::int32_t pos = REPORTS.position();
  REPORTS.clear();
  return pos;
}

inline StoredReport fromBuffer() {
  return {REP.DESCR.clip(),    REP.RPTIN,           REP.RPT_PATH.clip(), REP.RPT_DEF.clip(),
          REP.DAT_PATH.clip(), REP.DATA_DEF.clip(), REP.INSTRUCT};
}

// Every record in description order, memo and all (the record buffer is overwritten).
inline std::vector<StoredReport> reportsInFile() {
  std::vector<StoredReport> all;
  REPORTS.setToStart(ReportsRecord::BY_DESCR);
  while (!REPORTS.atEnd()) {
    REPORTS.next();
    if (errorCode() != kNoError) break;
    // A list's read leaves the memo out; a form's read by position brings it.
    REPORTS.get(REPORTS.position());
    if (errorCode() != kNoError) break;
    all.push_back(fromBuffer());
  }
  return all;
}

// Reads the record at `pos` into the record buffer and makes it current, as a list does before
// it calls a form to change or delete it.
inline void loadReport(std::int32_t pos) {
  REPORTS.get(pos);
  ASSERT_EQ(errorCode(), kNoError) << errorText();
}

// A form's record buffer and mode as a list leaves them before it calls the form: to change or
// delete the record at `pos` ...
inline void startOn(std::int16_t mode, std::int32_t pos) {
  loadReport(pos);
  GLO.ACTION = mode;
}

// ... or to add one numbered `number`, with no record current.
inline void startAdd(std::int32_t number) {
  REPORTS.clear();
  REP.RPTIN = number;
  REPORTS.get(0);
  GLO.ACTION = kActionAdd;
}

// REPORTS.DAT as a second KX Shell on the same directory has it: a file of its own on another
// connection, with a record buffer of its own.
class OtherKxShell {
 public:
  OtherKxShell() : file(reportsDeclaration(rep)) {
    file.open();
    EXPECT_EQ(errorCode(), kNoError) << errorText();
  }
  // Reads the record at `pos`, lets `edit` change the buffer, and saves it.
  void change(std::int32_t pos, const std::function<void(ReportsRecord&)>& edit) {
    file.get(pos);
    EXPECT_EQ(errorCode(), kNoError) << errorText();
    edit(rep);
    file.change();
    EXPECT_EQ(errorCode(), kNoError) << errorText();
  }
  void remove(std::int32_t pos) {
    file.get(pos);
    file.remove();
    EXPECT_EQ(errorCode(), kNoError) << errorText();
  }
  std::int32_t add(const std::string& descr, std::int32_t number) {
    file.clear();
    rep.DESCR = descr;
    rep.RPTIN = number;
    file.add();
    EXPECT_EQ(errorCode(), kNoError) << errorText();
    return file.position();
  }

  ReportsRecord rep;
  DataFile file;
};

// Instructions written by an outside tool: 4,220 characters in 70 lines, more than the form
// holds, with an emoji that code page 437 lacks.
inline std::string outsideMemo() {
  std::string memo;
  for (int i = 0; i < 69; ++i) memo += "Line " + std::to_string(i + 10) + ": " + std::string(51, 'x') + "\n";
  return memo + "Thanks \xF0\x9F\x99\x82 ok";
}

// Puts a record into REPORTS.DAT as an outside tool would, with instructions; its position.
inline std::int32_t addFromOutside(const std::string& descr, const std::string& rptPath, const std::string& memo) {
  auto quoted = [](const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
  };
  Sql sql("REPORTS.DAT");
  sql.exec("INSERT INTO REPORTS (DESCR, RPT_PATH, RPTIN) VALUES (" + quoted(descr) + ", " + quoted(rptPath) + ", 5)");
  const std::string pos = sql.one("SELECT max(POSITION) FROM REPORTS");
  sql.exec("INSERT INTO INSTRUCT (POSITION, MEMO) VALUES (" + pos + ", " + quoted(memo) + ")");
  return std::stoi(pos);
}

// A report with every field filled, instructions included.
inline const StoredReport kSales{
    "Sales by region", 7, "/srv/rpt/", "SALES.DEF", "/srv/db/", "SHOP.DEF", "Print on green paper.\nAsk Tom first."};

}  // namespace kx::testing
