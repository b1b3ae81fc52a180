#include "forms/record_form.h"

#include <string>

#include "data/globals.h"
#include "data/instruction_number.h"
#include "data/reports.h"
#include "forms/memo_merge.h"
#include "runtime/files/data_file.h"
#include "runtime/terminal/keys.h"
#include "runtime/ui/halt.h"
#include "runtime/ui/runtime.h"
#include "runtime/ui/text_editor.h"
#include "runtime/ui/window.h"

namespace kx {

namespace {

constexpr int kStartSentinel = 1;
// What the message line says when a write is refused and the form stays open.
constexpr const char* kDescriptionRequired = "Description is required";
constexpr const char* kChangedMeanwhile = "Changed by someone else";
constexpr const char* kDeletedMeanwhile = "Deleted by someone else";
constexpr const char* kFileInUse = "Not saved: file in use";
constexpr const char* kWillShorten = "Stored text will be shortened";
constexpr const char* kCannotChange = "Read-only for this account";
// While a refused save keeps the user's edits aside for someone else's, the message line says
// which are shown and how to have the others: the key swaps them (kCtrlR).
constexpr const char* kTheirsShown = "Theirs shown: Ctrl+R for yours";
constexpr const char* kYoursShown = "Yours shown: Ctrl+R for theirs";
constexpr const char* kBothShown = "Theirs and yours both shown";

const char* modeMessage() {
  if (REPORTS.editsAside()) return REPORTS.ownEditsShown() ? kYoursShown : kTheirsShown;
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

// Whether the instructions box holds the whole memo: 53 lines of 60 characters, words wrapped.
bool boxHolds(const std::string& memo) {
  TextEditor box(kMemoCols, kMemoLines);
  box.setText(memo);
  return box.text() == memo;
}

// What the form knows of the record as stored, beyond its fields.
struct Stored {
  std::string memo;      // the memo as the form found it
  bool memoFits = true;  // and whether the form holds all of it as stored
  bool warned = false;   // the user has been told that a save would shorten it
  bool gone = false;     // someone else deleted the record since it was read

  void take() {
    memo = REP.INSTRUCT;
    memoFits = REPORTS.memoReadWhole() && boxHolds(REP.INSTRUCT);
  }
  bool memoEdited() const { return REP.INSTRUCT != memo; }
  // After a write that someone else's change refused: the record as it is now is what was read,
  // and the memo the user edited stays edited.
  void retake(bool memoWasEdited) {
    if (!memoWasEdited) return take();
    memoFits = memoFits && REPORTS.memoReadWhole();
  }
  bool shortens() const { return GLO.ACTION != kActionDelete && !memoFits && memoEdited(); }
};

// Both the user and someone else changed the memo: both texts in it, marked, when they fit the
// box; else theirs is shown and the user's stays aside (Ctrl+R). The memo found now is theirs.
bool theirsAndMine(const std::string& asFound, const std::string& mine, Stored& was) {
  was.take();
  const std::string both = bothTexts(asFound, REP.INSTRUCT, mine);
  if (!boxHolds(both)) return false;
  REP.INSTRUCT = both;
  REPORTS.forgetMemoAside();
  return true;
}

// Back to the description (or, for a delete, its confirmation), with the reason on the message
// line until the next field completes.
void refused(Window& w, const RecordFormFields& f, const std::string& why) {
  GLO.MESSAGE = why;
  w.select(GLO.ACTION == kActionDelete ? f.confirm : f.description);
}

// Writes the record in the form's mode. Returns true when the form is done.
bool writeRecord(Window& w, const RecordFormFields& f, Stored& was) {
  if (descriptionMissing()) {
    refused(w, f, kDescriptionRequired);
    return false;
  }
  // A stored memo that the form could not hold whole is saved shortened only once the user knows.
  if (was.shortens() && !was.warned) {
    was.warned = true;
    refused(w, f, kWillShorten);
    return false;
  }
  if (was.gone && GLO.ACTION == kActionDelete) {
    // Someone else deleted it already: what the user asked for is done.
    GLO.ACTION = kActionNone;
    return true;
  }
  const bool memoEdited = was.memoEdited();
  switch (GLO.ACTION) {
    case kActionAdd: REPORTS.add(); break;
    case kActionChange: REPORTS.change(); break;
    case kActionDelete: REPORTS.remove(); break;
    default: return true;  // no mode to write in: leave as the user would
  }
  switch (errorCode()) {
    case kDuplicateKey: refused(w, f, errorText()); return false;
    case kFileBusy:
      // The user gave up the wait: nothing is written, and saving again tries again.
      refused(w, f, kFileInUse);
      return false;
    case kReadOnly:
      // This account may read the catalogue, not change it: what was typed stays until the user
      // leaves.
      refused(w, f, kCannotChange);
      return false;
    case kRecordChanged: {
      // The record as it is now is on the form, the user's edits kept where nobody else changed
      // the same thing; where both did, theirs is shown and the user's kept aside (Ctrl+R). The
      // next save writes what the form shows, a delete deletes it.
      const std::string asFound = was.memo;
      const bool bothMemos = REPORTS.memoAside() && theirsAndMine(asFound, *REPORTS.memoAside(), was);
      if (!bothMemos) was.retake(memoEdited && !REPORTS.memoAside());
      w.display();
      refused(w, f, REPORTS.editsAside() ? kTheirsShown : bothMemos ? kBothShown : kChangedMeanwhile);
      return false;
    }
    case kRecordNotFound:
      if (GLO.ACTION == kActionAdd) break;
      // The next save adds what the form holds as a new record (with a number of its own, should
      // the old one be taken meanwhile).
      was.gone = true;
      if (GLO.ACTION == kActionChange) GLO.ACTION = kActionAdd;
      refused(w, f, kDeletedMeanwhile);
      return false;
  }
  // A failure that comes without a text is a failure all the same.
  if (errorCode() != kNoError || !clip(errorText()).empty()) {
    std::string text = clip(errorText()).empty() ? "code " + std::to_string(errorCode()) : errorText();
    // Whole: a message cut short hides what went wrong. On a server the table and the server
    // follow.
    halt("Error: " + text + " " + operation() + REPORTS.whereShown());
  }
  GLO.ACTION = kActionNone;
  return true;
}

// An add needs a number of its own from the list; without one (they are used up) nothing is
// added, and the user is told so before typing anything in vain.
bool numberMissing() { return GLO.ACTION == kActionAdd && (REP.RPTIN < 1 || REP.RPTIN > kHighestInstructionNumber); }

void noNumberNotice() {
  // clang-format off
  Window w(framed(WindowDesc{
      .rows = 7, .cols = 54, .colour = 0x4F, .help = "",
      .elements = {
          Label{3, 5, "No instruction number is left for a new report:"},
          Label{4, 5, "the highest, " + std::to_string(kHighestInstructionNumber) + ", is in use."},
          Label{6, 21, "Press any key"},
          Pause{6, 34},
      }}, 0x4F));
  // clang-format on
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
  Stored was;
  was.take();
  for (;;) {
    GLO.MESSAGE = centre(GLO.MESSAGE.str(), decltype(GLO.MESSAGE)::width);
    if (!steppingOn(w)) w.displayShows();
    clearAlerts();
    alert(kAccept);
    alert(kReject);
    if (REPORTS.editsAside()) alert(kCtrlR);
    w.accept();
    if (keycode() == kReject) return;
    if (keycode() == kCtrlR) {
      // What the user typed so far in the field counts, and stays on the side it was on.
      w.update();
      REPORTS.swapEdits();
      w.display();
      GLO.MESSAGE = modeMessage();
      w.selectCurrent();
      continue;
    }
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
      if (descriptionMissing()) refused(w, f, kDescriptionRequired);
    } else if (done == f.write) {
      if (writeRecord(w, f, was)) return;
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
