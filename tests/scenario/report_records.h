#pragma once
// Records of REPORTS for the scenarios of the forms and the lists: put in, and read back as the
// file holds them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/globals.h"
#include "data/reports.h"
#include "runtime/files/data_file.h"

namespace kx::testing {

struct StoredReport {
  std::string descr;
  std::int32_t rptin = 0;
  std::string rptPath, rptDef, datPath, dataDef, instruct;
  bool operator==(const StoredReport&) const = default;
};

inline void PrintTo(const StoredReport& r, std::ostream* os) {
  *os << "{" << r.descr << ", " << r.rptin << ", " << r.rptPath << ", " << r.rptDef << ", "
      << r.datPath << ", " << r.dataDef << ", \"" << r.instruct << "\"}";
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
  return {REP.DESCR.clip(), REP.RPTIN,         REP.RPT_PATH.clip(), REP.RPT_DEF.clip(),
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

// A report with every field filled, instructions included.
inline const StoredReport kSales{"Sales by region", 7, "/srv/rpt/", "SALES.DEF",
                                 "/srv/db/", "SHOP.DEF", "Print on green paper.\nAsk Tom first."};

}  // namespace kx::testing
