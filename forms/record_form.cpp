#include "forms/record_form.h"

#include <string>

#include "data/globals.h"
#include "data/instruction_number.h"
#include "data/reports.h"
#include "runtime/files/data_file.h"
#include "runtime/terminal/keys.h"
#include "runtime/ui/halt.h"
#include "runtime/ui/runtime.h"
#include "runtime/ui/window.h"

namespace kx {

namespace {

constexpr int kStartSentinel = 1;
// The halt message is a text of 32 characters: a longer one loses its tail.
constexpr std::size_t kHaltMessageWidth = 32;
constexpr const char* kDescriptionRequired = "Description is required";

const char* modeMessage() {
  switch (GLO.ACTION) {
    case kActionAdd: return "Record will be Added";
    case kActionChange: return "Record will be Changed";
    case kActionDelete: return "Press Enter to Delete";
  }
  return "";
}

const char* operation() {
  switch (GLO.ACTION) {
    case kActionAdd: return "Adding to REPORTS";
    case kActionChange: return "Changing REPORTS";
  }
  return "Deleting from REPORTS";
}

// The runtime steps forward through the fields on its own (the completion pass): the display-only
// fields are left alone until it stops.
bool steppingOn(const Window& w) {
  return w.field() > kStartSentinel && keycode() == kNoKey && w.nextSelected() > w.field();
}

// A record is found in every list by its description, so it cannot be stored without one.
bool descriptionMissing() { return GLO.ACTION != kActionDelete && REP.DESCR.blank(); }

// Back to the description, with the reason on the message line until the next field completes.
void backToDescription(Window& w, const RecordFormFields& f, const std::string& why) {
  GLO.MESSAGE = why;
  w.select(f.description);
}

// Writes the record in the form's mode. Returns true when the form is done.
bool writeRecord(Window& w, const RecordFormFields& f) {
  if (descriptionMissing()) {
    backToDescription(w, f, kDescriptionRequired);
    return false;
  }
  switch (GLO.ACTION) {
    case kActionAdd: REPORTS.add(); break;
    case kActionChange: REPORTS.change(); break;
    case kActionDelete: REPORTS.remove(); break;
    default: return true;  // no mode to write in: leave as the user would
  }
  if (errorCode() == kDuplicateKey) {
    backToDescription(w, f, errorText());
    return false;
  }
  // A failure that comes without a text is a failure all the same.
  if (errorCode() != kNoError || !clip(errorText()).empty()) {
    std::string text = clip(errorText()).empty() ? "code " + std::to_string(errorCode()) : errorText();
    halt(("Error: " + text + " " + operation()).substr(0, kHaltMessageWidth));
  }
  GLO.ACTION = kActionNone;
  return true;
}

// An add needs a number of its own from the list; without one (they are used up) nothing is
// added, and the user is told so before typing anything in vain.
bool numberMissing() {
  return GLO.ACTION == kActionAdd && (REP.RPTIN < 1 || REP.RPTIN > kHighestInstructionNumber);
}

void noNumberNotice() {
  Window w(framed(WindowDesc{
      .rows = 7, .cols = 54, .colour = 0x4F, .help = "",
      .elements = {
          Label{3, 5, "No instruction number is left for a new report:"},
          Label{4, 5, "the highest, " + std::to_string(kHighestInstructionNumber) + ", is in use."},
          Label{6, 21, "Press any key"},
          Pause{6, 34},
      }}, 0x4F));
  w.cursorOff();
  clearAlerts();
  w.accept();
}

}  // namespace

void runRecordForm(const WindowDesc& window, const RecordFormFields& f) {
  if (numberMissing()) {
    noNumberNotice();
    return;
  }
  Window w(window);
  w.cursorOff();
  for (;;) {
    GLO.MESSAGE = centre(GLO.MESSAGE.str(), decltype(GLO.MESSAGE)::width);
    if (!steppingOn(w)) w.displayShows();
    clearAlerts();
    alert(kAccept);
    alert(kReject);
    w.accept();
    if (keycode() == kReject) return;
    GLO.MESSAGE = modeMessage();
    if (keycode() == kAccept) {
      w.update();
      w.selectCurrent();
      w.completeAll();
      continue;
    }
    const int done = w.field();
    if (done == kStartSentinel) {
      if (keycode() == kEsc) return;
      if (GLO.ACTION == kActionDelete) w.select(f.confirm);
    } else if (done == f.description) {
      // Refused as the user leaves it, not only when the whole form is done.
      if (descriptionMissing()) backToDescription(w, f, kDescriptionRequired);
    } else if (done == f.write) {
      if (writeRecord(w, f)) return;
    } else if (done == f.confirm) {
      // Only Enter deletes: every other key, Esc and the completion pass included, is refused.
      if (keycode() == kEnter)
        w.select(f.write);
      else
        bell();
    }
  }
}

Show messageLine(int row, int col, std::optional<Attr> attr) {
  return Show{row, col, decltype(GLO.MESSAGE)::width, [] { return GLO.MESSAGE.str(); }, attr};
}

Show instructionNumberField(int row, int col, std::optional<Attr> attr) {
  return Show{row, col, 5, [] { return instructionNumber(REP.RPTIN); }, attr};
}

}  // namespace kx
