#include "forms/instructions_form.h"

#include <string>

#include "data/globals.h"
#include "data/reports.h"
#include "forms/record_form.h"
#include "runtime/terminal/text.h"
#include "runtime/ui/runtime.h"
#include "runtime/ui/window.h"

namespace kx {

namespace {

constexpr Attr kPanel = 0x70;  // black on light grey, also while being edited

// On the message line while the memo's box drops what is typed at its limit; what the line said
// before comes back with the next key the box takes.
void memoFull(bool full) {
  static std::string before;
  const std::string said =
      centre("Instructions full: " + std::to_string(kMemoLines) + " lines", decltype(GLO.MESSAGE)::width);
  if (full) {
    if (GLO.MESSAGE.str() != said) before = GLO.MESSAGE.str();
    GLO.MESSAGE = said;
  } else if (GLO.MESSAGE.str() == said) {
    GLO.MESSAGE = before;
  }
  if (Window* w = currentWindow()) w->displayShows();
}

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
          TextBox{7, 6, 18, kMemoCols, &REP.INSTRUCT, kMemoLines, memoFull},  // 3
          Sentinel{7, 66},                                   // 4 writes
          Pause{7, 66},                                      // 5 confirms a delete
      }}, 0x4F);
  // clang-format on
}

}  // namespace

void UPD_INSTRUCT() { runRecordForm(instructionsWindow(), {.description = 2, .write = 4, .confirm = 5}); }

}  // namespace kx
