/*
 * Lays out the window that edits a report's description, paths and definition names, and hands it
 * to the shared record loop, which does the accepting, checking and writing; the entries edit REP
 * in place.
 */
#include "forms/report_form.h"

#include "data/reports.h"
#include "forms/record_form.h"

namespace kx {

namespace {

// Light grey on the same red as the window.
constexpr Attr kLabel = 0x47;
// Bright white on red, black on light grey while the cursor is in it.
constexpr Attr kEntry = 0x4F;
constexpr Attr kEditing = 0x70;

// Only sentinels, entries and pauses take a field number, in the order listed; an entry added
// before 13, 31 shifts the numbers UPD_REPORTS passes.
WindowDesc reportWindow() {
  // clang-format off
  return framed(WindowDesc{
      .rows = 15, .cols = 76, .colour = 0x4F, .help = "RPTDEFF",
      .elements = {
          Label{3, 27, "Update Report Definitions"},
          messageLine(4, 24),
          Label{6, 12, "Description:", kLabel},
          Label{6, 29, "Instruction Number:", kLabel},
          instructionNumberField(6, 49),
          Sentinel{6, 54},                                 // 1
          Entry{7, 12, REP.DESCR, kEntry, kEditing},       // 2
          Label{9, 6, "Report Path:", kLabel},
          Entry{9, 19, REP.RPT_PATH, kEntry, kEditing},    // 3
          Label{10, 5, "Report .DEF :", kLabel},
          Entry{10, 19, REP.RPT_DEF, kEntry, kEditing},    // 4
          Label{12, 4, "Database Path:", kLabel},
          Entry{12, 19, REP.DAT_PATH, kEntry, kEditing},   // 5
          Label{13, 3, "Database .DEF :", kLabel},
          Entry{13, 19, REP.DATA_DEF, kEntry, kEditing},   // 6
          Sentinel{13, 31},                                // 7 writes
          Pause{13, 31},                                   // 8 confirms a delete
      }}, 0x4F);
  // clang-format on
}

}  // namespace

// A delete jumps from field 1 to 8, and Enter there goes back to 7 to write.
void UPD_REPORTS() { runRecordForm(reportWindow(), {.description = 2, .write = 7, .confirm = 8}); }

}  // namespace kx
