#include "forms/instructions_form.h"

#include "data/reports.h"
#include "forms/record_form.h"

namespace kx {

namespace {

constexpr Attr kPanel = 0x70;  // black on light grey, also while being edited

WindowDesc instructionsWindow() {
  // clang-format off
  return framed(WindowDesc{
      .rows = 25, .cols = 70, .colour = 0x4F, .help = "INSTRF",
      .elements = {
          Label{2, 4, "Instruction #" + repeat(' ', 10) + "Update Instructions"},
          // The number is refreshed before the message: description order is drawing order.
          instructionNumberField(3, 4, kPanel),
          messageLine(3, 21),
          Sentinel{3, 51},                                   // 1
          Label{4, 4, "Description:"},
          Entry{5, 4, REP.DESCR, kPanel, kPanel},            // 2
          Label{6, 6, "Instructions:"},
          Paint{7, 6, 24, 65, kPanel},
          TextBox{7, 6, 18, kMemoCols, &REP.INSTRUCT, kMemoLines},  // 3
          Sentinel{7, 66},                                   // 4 writes
          Pause{7, 66},                                      // 5 confirms a delete
      }}, 0x4F);
  // clang-format on
}

}  // namespace

void UPD_INSTRUCT() { runRecordForm(instructionsWindow(), {.description = 2, .write = 4, .confirm = 5}); }

}  // namespace kx
