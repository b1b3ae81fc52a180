#include "data/reports.h"

namespace kx {

ReportsRecord REP;

namespace {

FileDecl reportsDecl() {
  return FileDecl{
      .label = "REPORTS",
      .fileName = "REPORTS.DAT",
      .prefix = "REP",
      .fields = {{"DESCR", FieldType::Text, 50, REP.DESCR.data()},
                 {"RPT_PATH", FieldType::Text, 55, REP.RPT_PATH.data()},
                 {"RPT_DEF", FieldType::Text, 12, REP.RPT_DEF.data()},
                 {"DAT_PATH", FieldType::Text, 55, REP.DAT_PATH.data()},
                 {"DATA_DEF", FieldType::Text, 12, REP.DATA_DEF.data()},
                 {"RPTIN", FieldType::Decimal, 5, &REP.RPTIN}},
      // Descriptions repeat and sort without regard to case; instruction numbers are unique.
      .keys = {{"BY_DESCR", {0}, false, true}, {"RPTIN_KEY", {5}, true, false}},
      // 53 lines of 60 characters, and the line breaks between them.
      .memo = MemoDecl{"INSTRUCT", kMemoLines * kMemoCols + kMemoLines - 1, &REP.INSTRUCT},
  };
}

}  // namespace

DataFile REPORTS(reportsDecl());

}  // namespace kx
