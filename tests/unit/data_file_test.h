#pragma once
#include <gtest/gtest.h>

#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/files/data_file.h"
#include "tests/testing/temp_dir.h"

// The fixture of the file service's tests: REPORTS and ROZODI closed and their buffers cleared
// before and after each test, in a directory of its own.
namespace kx {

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

}  // namespace kx
