#pragma once
#include <cstdint>
#include <string>

#include "runtime/files/data_file.h"
#include "runtime/terminal/text.h"

namespace kx {

// The report catalogue REPORTS.DAT: one record per report that can be sent, with its memo of
// instructions. Field names and widths are those of the stored record: do not change them.
struct ReportsRecord {
  Text<50> DESCR;          // "Description:", the name in every list of reports
  Text<55> RPT_PATH;       // "Report Path:", joined directly to RPT_DEF on the runner's command line
  Text<12> RPT_DEF;        // "Report .DEF :"
  Text<55> DAT_PATH;       // "Database Path:", joined directly to DATA_DEF
  Text<12> DATA_DEF;       // "Database .DEF :"
  std::int32_t RPTIN = 0;  // "Instruction Number:", 5 digits, never changes after the add
  std::string INSTRUCT;    // memo: up to 53 lines of 60 characters, '\n' between hard lines

  static constexpr KeyId BY_DESCR{0};   // every list of reports, and their locator
  static constexpr KeyId RPTIN_KEY{1};  // unique: the highest number before an add
};

inline constexpr int kMemoLines = 53;
inline constexpr int kMemoCols = 60;
// The most the memo buffer holds: 53 full lines and the 52 line breaks between them, 3,232 bytes.
inline constexpr int kMemoLimit = kMemoLines * kMemoCols + kMemoLines - 1;
inline constexpr std::int32_t kHighestInstructionNumber = 99999;

extern ReportsRecord REP;  // the record buffer of REPORTS, shared by the whole program
extern DataFile REPORTS;

// The declaration of REPORTS with its fields in `r`: another REPORTS of the same file, as a second
// KX Shell has it (tests).
Declaration reportsDeclaration(ReportsRecord& r);

}  // namespace kx
