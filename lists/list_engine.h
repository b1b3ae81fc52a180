#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lists/list_entries.h"
#include "runtime/files/data_file.h"
#include "runtime/terminal/text.h"
#include "runtime/ui/window.h"
#include "runtime/ui/window_desc.h"

// The one list engine behind the four record lists (SHO_REPORTS2, SHO_INSTRUCT, SHO_REPORTS,
// SHO_PORT). A list is a ListDesc: its file and key, its window, its entry and the three copy
// operations, its locator, form and preset, and the hooks where a list does something of its own.
// The engine holds one page of entries and moves through the file with the cursor's positioning
// and sequential reads; it never reads the whole file.
namespace kx {

class ListEngine;

// The typed-search field above a list: LOCATOR is shown at (row, col), 50 columns wide, and its
// text (without trailing blanks) is copied into keyField, a key field of the record buffer.
struct Locator {
  int row, col;
  TextRef keyField;
  // The key the search is made in, when it is not the list's: its first field is keyField, and
  // the list then shows the record found in its own order. None: the list's key.
  std::optional<KeyId> key;
};

inline constexpr int kLocatorWidth = 50;

// Find anywhere (Ctrl+F), for a list with a locator on a file that declares a find: the find line
// takes the locator's row while it is open, "Find:" in place of the locator's label at labelCol
// and the text where the locator's stands.
struct FindLine {
  int labelCol;
};

struct ListDesc {
  // The window: input fields 1 and 2 are the sentinels, 3 is the list field (a ListBox of
  // pageRows rows). The list area is the list field's rectangle over all its rows.
  const WindowDesc* window = nullptr;
  DataFile* file = nullptr;
  KeyId key{0};
  int pageRows = 13;  // PAGE_ROWS
  EntryOps entry;
  // The record buffer's members that entry.fromRecord copies: the list's reads fill only those
  // (and its key's). Empty: every field.
  std::vector<FieldMember> entryFields;
  std::optional<Locator> locator;
  std::optional<FindLine> find;
  std::string form;                       // the form procedure's name; empty: none
  std::function<void()> newRecordPreset;  // NEW_RECORD_PRESET; empty: none

  // Hooks, for a list that does more than the engine (the send-reports list). All optional.
  //
  // afterOpen: once, after the window has opened and the cursor is hidden and before anything
  // else (highlight, key hint, first page). The list area is still empty.
  std::function<void(ListEngine&)> afterOpen;
  // beforeWait: at the head of every loop turn, after SAVED_ACTION is back in GLO.ACTION and the
  // reject and accept keys are alerted, right before the wait: refresh fields, alert more keys.
  std::function<void(ListEngine&)> beforeWait;
  // afterWait: right after every wait, with HIGHLIGHT_ROW already taken from the list field and
  // before the engine looks at the key. Returns true when it handled the key itself; the engine
  // then goes straight on to the next loop turn.
  std::function<bool(ListEngine&)> afterWait;
};

class ListEngine {
 public:
  static constexpr int kStartField = 1;
  static constexpr int kSecondField = 2;
  static constexpr int kListField = 3;

  explicit ListEngine(const ListDesc& desc);
  ListEngine(const ListEngine&) = delete;
  ListEngine& operator=(const ListEngine&) = delete;

  // The list procedure: opens the window, runs the wait loop until the list ends, and returns.
  // In lookup mode (GLO.ACTION == 4) Enter ends it with GLO.ACTION 0 and the highlighted record in
  // the record buffer (read by its position, so it is also current); every other way out leaves
  // GLO.ACTION as it was on entry. The key hint is given while it runs and released on every exit.
  void run();

  // For the hooks. window() REQUIRES: run() has opened it.
  Window& window();
  // READ_HIGHLIGHTED: reads the highlighted entry's record by its position. False (error text not
  // blank) when that record no longer exists, or when the page is empty (then nothing is read and
  // no record is left current).
  bool readHighlighted();
  // REDRAW_FROM_TOP_ENTRY: reads the page again from the record of its first entry (from the start
  // of the key when the page is empty); the highlight keeps its row where that row holds an entry.
  void redrawFromTopEntry();
  // Reads the page again with the bar on the record of entry `row` as the page held it before:
  // from the same first entry while that record is still on it, else with that record in the
  // first row (at its place by key now), or the next one by key when it has gone meanwhile.
  void redrawKeeping(int row);
  // The bar one row down, as Down moves it: at the last row the list scrolls one record on.
  void barDown();
  // The locator blanked, as a key that is no character blanks it.
  void clearLocator() {
    locatorLength_ = 0;
    locator_.clear();
    if (d_.locator) showLocator();
  }
  // Ends the list once the hook that calls it returns, as Esc would.
  void leave() { leaving_ = true; }
  // The entry's record position on row `row` of the page (1 to pageCount()).
  std::int32_t positionAt(int row) const { return page_->position(row); }
  // Draws row `row` of the page again from its entry (a list whose rows show more than its
  // records, the send list's marks).
  void showAgain(int row) { showRow(row, row); }

  int pageCount() const { return page_->count(); }
  int highlightRow() const { return highlightRow_; }
  int pageRows() const { return d_.pageRows; }
  // The find line's text while it is open; nullptr when it is not.
  const std::string* findText() const { return findOpen_ ? &find_ : nullptr; }
  // For tests: the lists whose run() is going on now, outermost first.
  static const std::vector<const ListEngine*>& running();
  const std::string& locatorText() const { return locator_; }

 private:
  // The loop's steps. listStep() returns false when the list ends (Enter in lookup mode).
  bool listStep();
  void emptyListStep();
  bool locatorStep();         // false: the next key is a character or Backspace, handle it first
  int typingPause();          // the key waiting when it ended, 0 when the time ran out
  bool keyAction(int key);    // false: the list ends
  bool enterAction(int key);  // true: the list ends
  void deleteAction();
  void insertAction();
  void callForm();
  bool formMayWrite();
  int readAheadFor(int key) const;
  // Find anywhere: the find line's keys, and the list taken whole again.
  bool findStep();
  void openFind();
  void closeFind();
  void searchFound();
  void takeWhole();
  void showFind();
  // Another user wrote the file while the list waited: the page again, the bar on its record.
  void freshen();
  std::int32_t highlighted() const;

  // The page routines (list_pages.cpp).
  bool takeNextEntry();                           // TAKE_NEXT_ENTRY: the found flag
  bool takePreviousEntry();                       // TAKE_PREVIOUS_ENTRY
  void anchorAfterPage();                         // ANCHOR_AFTER_PAGE
  void anchorBeforePage();                        // ANCHOR_BEFORE_PAGE
  void pageAhead();                               // PAGE_AHEAD
  void pageBack();                                // PAGE_BACK
  void topOfList();                               // TOP_OF_LIST
  void bottomOfList();                            // BOTTOM_OF_LIST
  void pageAtRecord();                            // PAGE_AT_RECORD
  void pageAround(std::int32_t target, int row);  // the target on that row, where it can be
  void findTarget();
  void drawPage();  // DRAW_PAGE
  void lineDown();  // Down on the last row
  void lineUp();    // Up on the first row

  // The file's next or previous record, as much of it as an entry takes.
  void readNext() { file_.next(fields_); }
  void readPrevious() { file_.previous(fields_); }
  void showRow(int entry, int row);
  void showLocator();
  void syncBar();
  bool readOk() const;

  const ListDesc d_;
  DataFile& file_;
  const FieldSet fields_;
  std::optional<Window> window_;
  std::unique_ptr<EntryPage> page_;                // PAGE_BUFFER, of the list's own entries
  int highlightRow_ = 1;                           // HIGHLIGHT_ROW
  int listTop_ = 0, listCol_ = 0, listWidth_ = 0;  // list area origin and width
  std::int32_t targetPosition_ = 0;                // TARGET_POSITION
  bool listHasRecords_ = true;                     // LIST_HAS_RECORDS
  std::int16_t savedAction_ = 0;                   // SAVED_ACTION
  std::string locator_;                            // LOCATOR, without its trailing blanks
  int locatorLength_ = 0;                          // LOCATOR_LENGTH
  bool leaving_ = false;
  bool findOpen_ = false;
  std::string find_;  // what the find line holds, code page 437
};

}  // namespace kx
