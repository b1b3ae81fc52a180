#include "lists/list_engine.h"

#include <algorithm>

#include "data/globals.h"
#include "runtime/terminal/keys.h"
#include "runtime/ui/procedures.h"
#include "runtime/ui/runtime.h"
#include "runtime/waits/file_waits.h"

namespace kx {

namespace {

constexpr double kKeyHintShare = 0.25;
constexpr long kTypingPause = 50;  // hundredths of a second
// While the list waits for a key, it looks this often whether another user wrote the file: a
// change shows within about a second, and the look reads nothing while nothing changed.
constexpr long kFreshLook = 50;  // hundredths of a second
// What the key wait gives when the look found a change: a code no key gives.
constexpr int kFreshen = 0x3FFE;

bool isLocatorKey(int key) { return isCharacter(key) || key == kBackspace; }

}  // namespace

void ListRow::show(int col, std::string_view cp437) const { displayText(row_, col, cp437); }
void ListRow::show(int col, std::string_view cp437, std::uint8_t attr) const { displayText(row_, col, cp437, attr); }

ListEngine::ListEngine(const ListDesc& desc)
    : d_(desc), file_(*d_.file),
      fields_(d_.entryFields.empty() ? FieldSet::first(file_.decl().fields.size()) : file_.fieldsAt(d_.entryFields)),
      page_(d_.entry.newPage()) {}

Window& ListEngine::window() { return *window_; }

bool ListEngine::readOk() const { return clip(errorText()).empty(); }

// ---- The procedure

namespace {
std::vector<const ListEngine*> gRunning;
}  // namespace

const std::vector<const ListEngine*>& ListEngine::running() { return gRunning; }

void ListEngine::run() {
  gRunning.push_back(this);
  struct Leave {
    ~Leave() { gRunning.pop_back(); }
  } leave;
  savedAction_ = GLO.ACTION;
  window_.emplace(*d_.window);
  Window& w = *window_;
  w.cursorOff();
  if (d_.afterOpen) d_.afterOpen(*this);

  highlightRow_ = 1;
  Window::Rect area = w.rect(kListField);
  listTop_ = area.row;
  listCol_ = area.col;
  listWidth_ = area.width;
  listHasRecords_ = true;
  file_.keyHint(d_.key, kKeyHintShare);
  file_.readAhead(readAheadFor(kNoKey));
  // The hint is released however the list is left: a halt or a signal unwinds through here too.
  struct HintRelease {
    DataFile& f;
    ~HintRelease() {
      f.releaseHint();
      f.readAhead(1);
    }
  } release{file_};
  // A find is this list's own: every other reader of the file takes it whole.
  struct FindOff {
    DataFile& f;
    ~FindOff() { f.find(""); }
  } findOff{file_};
  if (d_.locator) showLocator();

  if (savedAction_ == kActionLookup) {
    targetPosition_ = file_.position();
    if (targetPosition_ == 0) {
      file_.setToKey(d_.key);
      readNext();
      targetPosition_ = readOk() ? file_.position() : 0;
    }
    pageAtRecord();
  } else {
    topOfList();
  }
  // The user gave up waiting for the file: no page to show, and the list does not open.
  if (waitGivenUp()) {
    page_->clear();
    return;
  }

  for (;;) {
    GLO.ACTION = savedAction_;
    syncBar();
    clearAlerts();
    alert(kReject);
    alert(kAccept);
    if (d_.beforeWait) d_.beforeWait(*this);
    alert(kFreshen);
    const int keyBefore = keycode();
    w.watchIdle(kFreshLook, [this] { return file_.changedElsewhere() ? kFreshen : kNoKey; });
    w.accept();
    w.watchIdle(0, {});
    highlightRow_ = std::max(1, w.listRow());
    if (keycode() == kFreshen) {
      // Not a key: the key code stays the user's last.
      setKeycode(keyBefore);
      freshen();
      continue;
    }
    if (d_.afterWait && d_.afterWait(*this)) {
      if (leaving_) break;
      continue;
    }

    if (keycode() == kReject) break;
    if (keycode() == kAccept && w.field() != kListField) {
      w.update();
      w.selectCurrent();
      w.completeAll();
      continue;
    }
    bool ends = false;
    switch (w.field()) {
      case kStartField: ends = keycode() == kEsc || !listHasRecords_; break;
      case kSecondField:
        if (keycode() == kEsc && findOpen_) {
          // Esc on the find line takes the list whole again, and the list goes on.
          closeFind();
          w.select(kListField);
        } else if (keycode() == kEsc) {
          w.select(kStartField);
          if (d_.locator) {
            locator_.clear();
            locatorLength_ = 0;
            showLocator();
            w.cursorOff();
          }
        } else {
          w.select(kListField);
          if (d_.locator) {
            locatorLength_ = 0;
            w.cursorAt(d_.locator->row, d_.locator->col);
          }
        }
        break;
      case kListField: {
        // A key whose wait for the file was given up does nothing: the page comes back as it was.
        std::unique_ptr<EntryPage> before = page_->copy();
        const int row = highlightRow_;
        ends = !listStep();
        if (waitGivenUp()) {
          ends = false;
          page_ = std::move(before);
          highlightRow_ = row;
          targetPosition_ = 0;
          drawPage();
        }
        break;
      }
    }
    if (ends) break;
  }
  page_->clear();
}

// ---- The loop's steps

bool ListEngine::listStep() {
  file_.readAhead(readAheadFor(keycode()));
  if (findOpen_) return findStep();
  if (pageCount() == 0) {
    emptyListStep();
    return true;
  }
  if (d_.locator && !locatorStep()) return true;
  return keyAction(keycode());
}

void ListEngine::emptyListStep() {
  // Nothing to show and nothing that may be added: the list ends, and row 25 says why.
  if (!formMayWrite()) {
    listHasRecords_ = false;
    window_->select(kStartField);
    return;
  }
  file_.clear();
  GLO.ACTION = kActionAdd;
  if (d_.newRecordPreset) d_.newRecordPreset();
  file_.get(0);
  callForm();
  targetPosition_ = file_.position();
  topOfList();
  if (pageCount() == 0) {
    listHasRecords_ = false;
    window_->select(kStartField);
  }
}

// Only a character or Backspace starts the typing pause, so that fast typing makes one search when
// it stops. Every other key blanks the locator and acts at once: waiting out the pause first made
// each page key lag, and a key typed right after Ins or Enter took their place. A search that
// typing left pending was made when this key arrived (see typingPause).
bool ListEngine::locatorStep() {
  const int key = keycode();
  if (isCharacter(key)) {
    if (locatorLength_ < kLocatorWidth) {
      locator_ = locator_.substr(0, locatorLength_) + static_cast<char>(key);
      ++locatorLength_;
    }
  } else if (key == kBackspace) {
    if (locatorLength_ > 0) {
      --locatorLength_;
      locator_ = locator_.substr(0, locatorLength_);
    }
  } else {
    locatorLength_ = 0;
    locator_.clear();
  }
  showLocator();
  window_->cursorAt(d_.locator->row, d_.locator->col + locatorLength_);
  d_.locator->keyField.set(clip(locator_));
  if (!isLocatorKey(key)) return true;

  if (isLocatorKey(typingPause())) return false;

  if (locatorLength_ > 0) {
    const KeyId key = d_.locator->key.value_or(d_.key);
    d_.locator->keyField.set(clip(locator_));
    file_.setToKey(key);
    readNext();
    if (!readOk() && file_.atEnd()) {
      // Nothing at or after the text: the last record of the file.
      file_.setToStart(key);
      readPrevious();
    }
    targetPosition_ = readOk() ? file_.position() : 0;
    if (key.index == d_.key.index || targetPosition_ == 0) {
      file_.stepBack();
    } else {
      // Found in the search key: the buffer holds its fields, the list's key among them.
      file_.setToKey(d_.key, targetPosition_);
    }
    page_->clear();
    pageAhead();
  }
  return true;
}

// Waits until a key waits or more than the pause has passed since the locator step began. Returns
// the key that came first, 0 when none did; a key that arrives just as the time runs out comes
// after the search. The bar stays in view meanwhile.
int ListEngine::typingPause() {
  struct BarShown {
    Window& w;
    explicit BarShown(Window& window) : w(window) { w.showListBar(true); }
    ~BarShown() { w.showListBar(false); }
  } bar(*window_);
  const long start = timeOfDay();
  for (;;) {
    long passed = timeOfDay() - start;
    // A clock that went backwards (midnight on a time-of-day clock) ends the pause.
    if (passed < 0 || passed > kTypingPause) return 0;
    if (int key = keyWaiting()) return key;
    waitForKey(kTypingPause + 1 - passed);
  }
}

// The key actions table. Returns false when the list ends.
bool ListEngine::keyAction(int key) {
  switch (key) {
    case kIns: insertAction(); break;
    case kEnter:
    case kAccept:
      if (enterAction(key)) return false;
      break;
    case kDel: deleteAction(); break;
    case kDown: lineDown(); break;
    case kPgDn:
      anchorAfterPage();
      pageAhead();
      break;
    case kLastPage:
      bottomOfList();
      highlightRow_ = pageCount();
      break;
    case kUp: lineUp(); break;
    case kPgUp:
      anchorBeforePage();
      pageBack();
      break;
    case kFirstPage:
      topOfList();
      highlightRow_ = 1;
      break;
    case kCtrlF:
      if (d_.find && d_.locator) openFind();
      break;
    default: break;
  }
  return true;
}

void ListEngine::barDown() {
  if (highlightRow_ < pageCount()) {
    ++highlightRow_;
    return;
  }
  file_.readAhead(readAheadFor(kDown));
  lineDown();
}

void ListEngine::insertAction() {
  if (!formMayWrite()) return;
  file_.clear();
  GLO.ACTION = kActionAdd;
  if (d_.newRecordPreset) d_.newRecordPreset();
  file_.get(0);
  callForm();
  if (GLO.ACTION == kActionNone) {
    targetPosition_ = file_.position();
    pageAtRecord();
  }
}

// Returns true when the list ends: Enter in lookup mode on a record that could be read.
bool ListEngine::enterAction(int key) {
  const bool read = readHighlighted();
  if (read && savedAction_ == kActionLookup && key == kEnter) {
    GLO.ACTION = kActionNone;
    return true;
  }
  if (read) {
    GLO.ACTION = kActionChange;
    callForm();
    if (GLO.ACTION != kActionNone) return false;
    targetPosition_ = file_.position();
    pageAtRecord();
  } else {
    // The record is gone (a lookup picks nothing then). The file's current record is whatever was
    // read last, so rebuild at the vanished record's place in key order instead, on the record
    // that follows it.
    const int gone = std::clamp(highlightRow_, 1, pageCount());
    page_->keyFrom(gone);
    file_.setToKey(d_.key, page_->position(gone));
    findTarget();
    page_->clear();
    pageAhead();
  }
  return false;
}

void ListEngine::deleteAction() {
  if (!formMayWrite() || !readHighlighted()) return;
  GLO.ACTION = kActionDelete;
  callForm();
  if (GLO.ACTION == kActionNone) {
    const int row = highlightRow_;
    redrawFromTopEntry();
    highlightRow_ = row;
  }
}

// The records a key takes in one direction, so that the file reads them in one batch: a row move its
// anchor and the record beyond it, a page move its anchor and a page, every other key (the first
// and last page, a search, a page read again after a form) a page.
int ListEngine::readAheadFor(int key) const {
  if (key == kDown || key == kUp) return 2;
  if (key == kPgDn || key == kPgUp) return d_.pageRows + 1;
  return d_.pageRows;
}

// ---- Find anywhere

// The find line takes characters and Backspace; every other key acts on the records found as on
// any page. Each change of the text shows its page at once, unless more typing waits (a paste).
bool ListEngine::findStep() {
  const int key = keycode();
  if (isLocatorKey(key)) {
    const std::size_t before = find_.size();
    if (isCharacter(key) && int(find_.size()) < kLocatorWidth) find_ += static_cast<char>(key);
    if (key == kBackspace && !find_.empty()) find_.pop_back();
    showFind();
    if (find_.size() != before && !isLocatorKey(keyWaiting())) searchFound();
    return true;
  }
  // With nothing found, only an add has something to do.
  if (key == kCtrlF || (pageCount() == 0 && key != kIns)) return true;
  const bool goesOn = keyAction(key);
  // A form may have moved the cursor: back to the end of the text.
  if (findOpen_) showFind();
  return goesOn;
}

void ListEngine::openFind() {
  findOpen_ = true;
  find_.clear();
  showFind();
}

// Esc on the find line: the locator back in its place, the list whole.
void ListEngine::closeFind() {
  findOpen_ = false;
  find_.clear();
  displayText(d_.locator->row, d_.find->labelCol, "Locate:");
  showLocator();
  window_->cursorAt(d_.locator->row, d_.locator->col + locatorLength_);
  takeWhole();
}

// The records that hold the text from the first on, the bar on the first; an empty text takes
// the list whole.
void ListEngine::searchFound() {
  if (find_.empty()) return takeWhole();
  file_.find(find_);
  topOfList();
}

// Every record again, the bar on the report it was on.
void ListEngine::takeWhole() {
  const std::int32_t at = highlighted();
  if (at != 0) page_->keyFrom(std::clamp(highlightRow_, 1, pageCount()));
  file_.find("");
  targetPosition_ = at;
  if (at == 0)
    topOfList();
  else
    pageAtRecord();
}

void ListEngine::showFind() {
  displayText(d_.locator->row, d_.find->labelCol, "Find:  ");
  displayText(d_.locator->row, d_.locator->col, padTo(find_, kLocatorWidth));
  window_->cursorAt(d_.locator->row, d_.locator->col + int(find_.size()));
}

std::int32_t ListEngine::highlighted() const {
  return pageCount() == 0 ? 0 : page_->position(std::clamp(highlightRow_, 1, pageCount()));
}

// ---- Freshness

// The page as the file holds it now, from the same first record, the bar on the record it was on
// (on the next by key where that one has gone); where that record no longer falls on the page, the
// page moves to keep it on the bar's row. The locator and the find line stay as they are.
void ListEngine::freshen() {
  file_.readAhead(d_.pageRows + 1);
  std::unique_ptr<EntryPage> before = page_->copy();
  const int row = std::clamp(highlightRow_, 1, std::max(1, pageCount()));
  if (before->count() == 0) {
    topOfList();
  } else {
    const std::int32_t was = before->position(row);
    auto rowOf = [&](std::int32_t pos) {
      for (int i = 1; i <= pageCount(); ++i)
        if (page_->position(i) == pos) return i;
      return 0;
    };
    redrawFromTopEntry();
    if (int at = rowOf(was)) {
      highlightRow_ = at;
    } else {
      before->keyFrom(row);
      file_.setToKey(d_.key, was);
      readNext();
      const std::int32_t next = readOk() ? file_.position() : 0;
      if (next == 0) {
        highlightRow_ = d_.pageRows;
        bottomOfList();
      } else if (int at = rowOf(next)) {
        highlightRow_ = at;
      } else {
        pageAround(next, row);
      }
    }
  }
  if (waitGivenUp()) {
    page_ = std::move(before);
    highlightRow_ = row;
    targetPosition_ = 0;
    drawPage();
  }
  if (findOpen_) showFind();
}

// An add or a delete would open its form in vain on a file this account may only read: row 25
// says so instead, and the list stays as it was. A change still opens, to read the record whole.
bool ListEngine::formMayWrite() {
  if (d_.form.empty() || file_.mayChange()) return true;
  tellCannotChange();
  return false;
}

void ListEngine::callForm() {
  // Not on a record the list could not read, when the user gave up waiting for it.
  if (!d_.form.empty() && !waitGivenUp()) call(d_.form);
}

// ---- Helpers

void ListEngine::showRow(int entry, int row) { page_->show(entry, ListRow(listTop_ + row - 1)); }

void ListEngine::showLocator() { displayText(d_.locator->row, d_.locator->col, padTo(locator_, kLocatorWidth)); }

// The bar stays on rows that hold entries, so Enter, the accept key and Del act on a record in view.
// On an empty page a list with a form completes at once (the add form opens); one without waits
// for a key, or the list would go round without reading one.
void ListEngine::syncBar() {
  if (pageCount() > 0 && highlightRow_ > pageCount()) highlightRow_ = pageCount();
  highlightRow_ = std::max(highlightRow_, 1);
  // Nothing found is no empty file: the list waits for the next key of the find line.
  window_->setListFilled(pageCount(), !d_.form.empty() && !findOpen_);
  window_->setListRow(highlightRow_);
}

}  // namespace kx
