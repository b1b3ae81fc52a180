#include "data/reports.h"

namespace kx {

ReportsRecord REP;

// The column, key and table names are those of every REPORTS.DAT on disk: do not change them.
Declaration reportsDeclaration(ReportsRecord& r) {
  return Declaration{
      .label = "REPORTS",
      .fileName = "REPORTS.DAT",
      .prefix = "REP",
      .fields = {field("DESCR", r.DESCR), field("RPT_PATH", r.RPT_PATH), field("RPT_DEF", r.RPT_DEF),
                 field("DAT_PATH", r.DAT_PATH), field("DATA_DEF", r.DATA_DEF), field("RPTIN", r.RPTIN)},
      // Descriptions repeat and sort without regard to case; their index carries the instruction
      // number, which every list shows, so that a page is read from the index alone. Instruction
      // numbers are unique, and the file gives one out: two adds at once, in two KX Shells, get
      // two numbers.
      .keys = {key("BY_DESCR", {"DESCR"}).noCase().carries({"RPTIN"}),
               key("RPTIN_KEY", {"RPTIN"}).numbered(1, kHighestInstructionNumber)},
      // 53 lines of 60 characters, and the line breaks between them.
      .memo = memo("INSTRUCT", r.INSTRUCT, kMemoLimit),
      // Ctrl+F in the lists of reports: a word anywhere in the description or the instructions.
      .find = FindSpec{"BY_DESCR", {"DESCR"}, true},
      // The team saves reports all day while others page through them.
      .sharedWrites = true,
  };
}

DataFile REPORTS(reportsDeclaration(REP));

}  // namespace kx
