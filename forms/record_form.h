#pragma once
#include <optional>

#include "runtime/ui/frame.h"
#include "runtime/ui/window_desc.h"

// What the two forms of REPORTS share: the accept loop, the write, the messages and the pieces of
// their windows that look alike. Each form brings its own window and field numbers.
namespace kx {

// The fields a record form's loop acts on. Field 1 is always the start sentinel.
struct RecordFormFields {
  int description;  // selected again after a refused write
  int write;        // the write sentinel
  int confirm;      // the delete confirmation (a pause)
};

// Runs a form of REPORTS in the mode GLO.ACTION holds (1 add, 2 change, 3 delete) on its window,
// until the user leaves or the record is written.
// On a write: GLO.ACTION is 0 and the record buffer holds what was written, the written record
// current (add, change) or none (delete); an add whose number someone else took meanwhile has
// the next free one. On leaving (reject key, Esc back to field 1): nothing is written and
// GLO.ACTION is unchanged (or 1, see below).
// A write that is refused keeps the form open with what the user typed, the reason on the
// message line, and the cursor on the description (on the confirmation for a delete):
//   - a duplicate key (error 40), or a blank description;
//   - a given-up wait for the file: saving again tries again;
//   - a catalogue this account may only read (kReadOnly): "Read-only for this account";
//   - a record that someone else changed since it was read: the form shows it as it is now where
//     the user edited nothing, and the next save writes the edits with it (a delete deletes it);
//     where both changed a field, theirs is shown and Ctrl+R (kCtrlR) swaps the user's own in and
//     out, and instructions both changed hold both texts, marked, where they fit (memo_merge.h):
//     the next save writes what the form shows;
//   - a record that someone else deleted: the next save adds the form's record anew, as an add
//     (GLO.ACTION 1), and the next Enter of a delete is done without deleting;
//   - a memo that the form could not hold whole, edited: the first save only says that the
//     stored text will be shortened, the next one saves.
// Any other write error halts the program, with its message whole. An add whose REP.RPTIN is not a number of 1 to 99999
// (the list found none left) opens no form: a notice says so, and nothing is written.
void runRecordForm(const WindowDesc& window, const RecordFormFields& fields);

// The message line: GLO.MESSAGE, 30 characters.
Show messageLine(int row, int col, std::optional<Attr> attr = std::nullopt);
// REP.RPTIN in the instruction number picture, 5 characters.
Show instructionNumberField(int row, int col, std::optional<Attr> attr = std::nullopt);

}  // namespace kx
