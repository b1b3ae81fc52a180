#include "lists/list_engine.h"

#include <algorithm>

#include "runtime/ui/runtime.h"

// The list engine's page routines: a page read from the file forward or back from an anchor, at
// either end of the key or at a record, one row more at either edge, and drawn. The procedure and
// its key actions are in list_engine.cpp.
namespace kx {

bool ListEngine::takeNextEntry() {
  if (file_.atEnd()) return false;
  readNext();
  // A failed read ends the reading.
  if (!readOk()) return false;
  page_->addLast(file_.position());
  if (pageCount() > d_.pageRows) page_->dropFirst();
  return true;
}

bool ListEngine::takePreviousEntry() {
  if (file_.atBeginning()) return false;
  readPrevious();
  if (!readOk()) return false;
  page_->addFirst(file_.position());
  if (pageCount() > d_.pageRows) page_->dropLast();
  return true;
}

void ListEngine::anchorAfterPage() {
  const std::int32_t last = page_->position(pageCount());
  page_->keyFrom(pageCount());
  file_.setToKey(d_.key, last);
  readNext();
  // Where the entry's record has gone (or moved) since the page was read, the read returned the
  // record after it: read that one again, so nothing is skipped.
  if (readOk() && file_.position() != last) file_.stepBack();
}

void ListEngine::anchorBeforePage() {
  const std::int32_t first = page_->position(1);
  page_->keyFrom(1);
  file_.setToKey(d_.key, first);
  readPrevious();
  if (readOk() && file_.position() != first) file_.stepBack();
}

void ListEngine::pageAhead() {
  const int count = pageCount();
  for (int i = 0; i < d_.pageRows; ++i) {
    if (!takeNextEntry()) {
      if (count == 0) {
        bottomOfList();
        return;
      }
      break;
    }
  }
  drawPage();
}

void ListEngine::pageBack() {
  for (int i = 0; i < d_.pageRows; ++i)
    if (!takePreviousEntry()) break;
  drawPage();
}

void ListEngine::topOfList() {
  page_->clear();
  file_.clearLow();
  file_.setToStart(d_.key);
  for (int i = 0; i < d_.pageRows; ++i)
    if (!takeNextEntry()) break;
  highlightRow_ = 1;
  drawPage();
}

void ListEngine::bottomOfList() {
  const int row = highlightRow_;
  page_->clear();
  file_.clearHigh();
  file_.setToStart(d_.key);
  for (int i = 0; i < d_.pageRows; ++i)
    if (!takePreviousEntry()) break;
  highlightRow_ = row;
  drawPage();
}

void ListEngine::pageAtRecord() {
  file_.setToKey(d_.key, targetPosition_);
  if (targetPosition_ == 0) findTarget();
  page_->clear();
  pageAhead();
}

// A page that holds the target (whose key the record buffer holds) on `row`, as far as records lie
// before and after it; the bar on it.
void ListEngine::pageAround(std::int32_t target, int row) {
  file_.setToKey(d_.key, target);
  page_->clear();
  // The first read back is the target itself.
  for (int i = 0; i < row; ++i)
    if (!takePreviousEntry()) break;
  if (pageCount() > 0) {
    anchorAfterPage();
    while (pageCount() < d_.pageRows && takeNextEntry()) {
    }
  }
  if (pageCount() > 0 && pageCount() < d_.pageRows) {
    anchorBeforePage();
    while (pageCount() < d_.pageRows && takePreviousEntry()) {
    }
  }
  targetPosition_ = target;
  drawPage();
}

// The record at the file's position becomes the target, and the next read-next returns it again.
void ListEngine::findTarget() {
  readNext();
  targetPosition_ = readOk() ? file_.position() : 0;
  file_.stepBack();
}

void ListEngine::redrawFromTopEntry() {
  if (pageCount() == 0) {
    file_.clearLow();
    file_.setToStart(d_.key);
  } else {
    page_->keyFrom(1);
    file_.setToKey(d_.key, page_->position(1));
  }
  page_->clear();
  pageAhead();
}

void ListEngine::redrawKeeping(int row) {
  if (pageCount() == 0) return redrawFromTopEntry();
  row = std::clamp(row, 1, pageCount());
  const std::int32_t kept = page_->position(row);
  const std::unique_ptr<EntryPage> before = page_->copy();
  redrawFromTopEntry();
  for (int i = 1; i <= pageCount(); ++i)
    if (page_->position(i) == kept) {
      highlightRow_ = i;
      return;
    }
  // Off the page now (added above it, changed, or gone): the record where it is by key today, or
  // the one after its old place.
  file_.get(kept);
  if (readOk()) {
    targetPosition_ = kept;
  } else {
    before->keyFrom(row);
    targetPosition_ = 0;
  }
  file_.setToKey(d_.key, kept);
  if (targetPosition_ == 0) findTarget();
  page_->clear();
  pageAhead();
}

void ListEngine::drawPage() {
  int row = highlightRow_;
  for (int i = 1; i <= pageCount(); ++i) {
    showRow(i, i);
    if (targetPosition_ != 0 && page_->position(i) == targetPosition_) row = i;
  }
  if (pageCount() < d_.pageRows) clearArea(listTop_ + pageCount(), listCol_, d_.pageRows - pageCount(), listWidth_);
  highlightRow_ = row;
  targetPosition_ = 0;
  file_.clear();
}

// Down on the last row: one record more at the bottom, the rest scrolls up a row.
void ListEngine::lineDown() {
  const int before = pageCount();
  anchorAfterPage();
  if (!takeNextEntry()) return;
  if (before == d_.pageRows) {
    scrollArea(listTop_, listCol_, d_.pageRows, listWidth_, 1);
  } else {
    // A page that was not full (records added since it was read) takes the record below its last.
    highlightRow_ = pageCount();
  }
  showRow(pageCount(), highlightRow_);
}

// Up on the first row: one record more at the top, the rest scrolls down a row.
void ListEngine::lineUp() {
  anchorBeforePage();
  if (!takePreviousEntry()) return;
  scrollArea(listTop_, listCol_, d_.pageRows, listWidth_, -1);
  highlightRow_ = 1;
  showRow(1, highlightRow_);
}

bool ListEngine::readHighlighted() {
  if (pageCount() == 0) {
    file_.get(0);
    return false;
  }
  file_.get(page_->position(std::clamp(highlightRow_, 1, pageCount())));
  return readOk();
}

}  // namespace kx
