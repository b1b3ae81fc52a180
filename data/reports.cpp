#include "data/reports.h"

#include "data/read_snapshots.h"

namespace kx {

ReportsRecord REP;

namespace {

// The column, key and table names are those of every REPORTS.DAT on disk: do not change them.
Declaration reportsDecl() {
  return Declaration{
      .label = "REPORTS",
      .fileName = "REPORTS.DAT",
      .prefix = "REP",
      .fields = {field("DESCR", REP.DESCR), field("RPT_PATH", REP.RPT_PATH), field("RPT_DEF", REP.RPT_DEF),
                 field("DAT_PATH", REP.DAT_PATH), field("DATA_DEF", REP.DATA_DEF), field("RPTIN", REP.RPTIN)},
      // Descriptions repeat and sort without regard to case; instruction numbers are unique.
      .keys = {key("BY_DESCR", {"DESCR"}).noCase(), key("RPTIN_KEY", {"RPTIN"}).unique()},
      // 53 lines of 60 characters, and the line breaks between them.
      .memo = memo("INSTRUCT", REP.INSTRUCT, kMemoLines * kMemoCols + kMemoLines - 1),
  };
}

}  // namespace

DataFile REPORTS(reportsDecl());
[[maybe_unused]] const bool kReportsReadsEndAtWaits = endReadsAtEveryWait(REPORTS);

}  // namespace kx
