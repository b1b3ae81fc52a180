/*
 * Keeps the text as hard lines with the cursor as a hard line and an offset, and derives the
 * wrapped lines from them. A key goes through key(), which saves the state, lets edit() change it,
 * calls layout() to wrap the text again, and puts the old state back if the result has too many
 * lines. Cursor moves by laid-out line read the last layout, so layout() must follow every change
 * to the text, the cursor or the view height.
 */
#include "runtime/ui/text_editor.h"

#include <algorithm>

#include "runtime/terminal/keys.h"

namespace kx {

// For "the quick fox" in 6 columns the points are 0, 4 and 10: "the ", "quick ", "fox". cols must
// be at least 1, or start would never advance; the editor's constructor sees to that for its own
// calls.
std::vector<int> wrapPoints(std::string_view hardLine, int cols) {
  std::vector<int> points{0};
  const int n = static_cast<int>(hardLine.size());
  int start = 0;
  while (n - start > cols) {
    int next = start + cols;  // a word longer than the line breaks at its end
    for (int i = start + cols - 1; i >= start; --i)
      if (hardLine[i] == ' ') {
        next = i + 1;
        break;
      }
    points.push_back(next);
    start = next;
  }
  return points;
}

// No character is dropped, blanks at the breaks included, so the pieces joined give the hard line
// again.
std::vector<std::string> wrapLine(std::string_view hardLine, int cols) {
  std::vector<int> points = wrapPoints(hardLine, cols);
  std::vector<std::string> out;
  for (std::size_t k = 0; k < points.size(); ++k) {
    std::size_t end = k + 1 < points.size() ? points[k + 1] : hardLine.size();
    out.emplace_back(hardLine.substr(points[k], end - points[k]));
  }
  return out;
}

TextEditor::TextEditor(int cols, int maxLines)
    : cols_(std::max(cols, 1)), maxLines_(std::max(maxLines, 1)), rows_(maxLines_) {
  // There is always at least one hard line, even for an empty text; edit() indexes hard[h] without
  // checking.
  s_.hard.emplace_back();
  layout();
}

void TextEditor::setText(const std::string& text) {
  std::vector<std::string> hard{std::string()};
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a '\r' right before '\n' is dropped; any other stays in the text as a character.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n')
      hard.emplace_back();
    else
      hard.back() += text[i];
  }
  // Keep what fits; a hard line that crosses the limit keeps the lines before it.
  int used = 0;
  for (std::size_t h = 0; h < hard.size(); ++h) {
    std::vector<int> points = wrapPoints(hard[h], cols_);
    int room = maxLines_ - used;
    if (static_cast<int>(points.size()) <= room) {
      used += static_cast<int>(points.size());
      continue;
    }
    // With room for one more line, "the quick fox" in 6 columns is cut at points[1] = 4 and "the "
    // stays. The ++h keeps this shortened line from the resize below. With no room the whole hard
    // line goes.
    if (room > 0) {
      hard[h].resize(points[room]);
      ++h;
    }
    hard.resize(h);
    break;
  }
  s_ = State{std::move(hard), 0, 0};
  goalCol_ = 0;
  top_ = 0;
  layout();
}

std::string TextEditor::text() const {
  std::string out;
  for (std::size_t h = 0; h < s_.hard.size(); ++h) {
    if (h) out += '\n';
    out += s_.hard[h];
  }
  return out;
}

void TextEditor::setRows(int rows) {
  rows_ = std::max(rows, 1);
  layout();
}

bool TextEditor::key(int code) {
  // Taken before edit(), which changes the state in place without asking whether the result fits.
  const State before = s_;
  const bool insertBefore = insert_;
  const int topBefore = top_;
  bool ok = edit(code);
  full_ = false;
  if (ok) {
    layout();
    // Counts the lines of the new layout, so layout() has to come first. full_ is set only here,
    // which tells a full text from a key that is no editing key.
    ok = static_cast<int>(lines_.size()) <= maxLines_;
    full_ = !ok;
  }
  if (!ok) {
    s_ = before;
    insert_ = insertBefore;
    top_ = topBefore;
    layout();
    return false;
  }
  bool vertical = code == kUp || code == kDown || code == kPgUp || code == kPgDn;
  // Vertical moves leave the goal alone: going down from column 10 through a line of 3 characters
  // and on to a long one lands on column 10 again.
  if (!vertical) goalCol_ = cursorCol_;
  return true;
}

// Applies the key to s_ (and the view for the page keys); key() judges the result.
bool TextEditor::edit(int code) {
  std::vector<std::string>& hard = s_.hard;
  int& h = s_.hardLine;
  int& o = s_.offset;
  const int lastLine = static_cast<int>(lines_.size()) - 1;
  const int len = static_cast<int>(hard[h].size());

  if (isCharacter(code)) {
    char c = static_cast<char>(code);
    // At the end of a hard line there is nothing to overwrite, so the character is added in either
    // mode.
    if (insert_ || o == len)
      hard[h].insert(hard[h].begin() + o, c);
    else
      hard[h][o] = c;
    ++o;
    return true;
  }
  switch (code) {
    case kEnter:
      // The tail is copied to the new line before the old one is shortened: "abcd" at offset 2
      // becomes "ab" and "cd".
      hard.insert(hard.begin() + h + 1, hard[h].substr(o));
      hard[h].resize(o);
      ++h;
      o = 0;
      return true;
    case kBackspace:
      if (o > 0) {
        hard[h].erase(--o, 1);
      } else if (h > 0) {
        // The old length is read before the lines are joined, so the cursor stands at the seam.
        o = static_cast<int>(hard[h - 1].size());
        hard[h - 1] += hard[h];
        hard.erase(hard.begin() + h);
        --h;
      }
      return true;
    case kDel:
      if (o < len) {
        hard[h].erase(o, 1);
      } else if (h + 1 < static_cast<int>(hard.size())) {
        hard[h] += hard[h + 1];
        hard.erase(hard.begin() + h + 1);
      }
      return true;
    case kIns: insert_ = !insert_; return true;
    case kLeft:
      if (o > 0) {
        --o;
      } else if (h > 0) {
        --h;
        o = static_cast<int>(hard[h].size());
      }
      return true;
    case kRight:
      if (o < len) {
        ++o;
      } else if (h + 1 < static_cast<int>(hard.size())) {
        ++h;
        o = 0;
      }
      return true;
    case kHome: moveToLine(cursorLine_, 0); return true;
    // Asks for a column at or past the end; moveToLine brings it back to the last one allowed.
    case kEnd: moveToLine(cursorLine_, cols_); return true;
    case kUp:
      if (cursorLine_ > 0) moveToLine(cursorLine_ - 1, goalCol_);
      return true;
    case kDown:
      if (cursorLine_ < lastLine) moveToLine(cursorLine_ + 1, goalCol_);
      return true;
    case kPgUp:
      // The view moves with the cursor, which keeps its row in the box unless an end of the text
      // is near.
      top_ = std::max(0, top_ - rows_);
      moveToLine(std::max(0, cursorLine_ - rows_), goalCol_);
      return true;
    case kPgDn:
      // The view stops where the last line is at the bottom of the box: with 12 lines and 5 rows,
      // top_ goes no further than 7.
      top_ = std::min(top_ + rows_, std::max(0, lastLine + 1 - rows_));
      moveToLine(std::min(lastLine, cursorLine_ + rows_), goalCol_);
      return true;
    case kFirstPage:
      h = 0;
      o = 0;
      return true;
    case kLastPage:
      h = static_cast<int>(hard.size()) - 1;
      o = static_cast<int>(hard[h].size());
      return true;
    default: return false;
  }
}

int TextEditor::lastCol(int line) const {
  const Line& l = layout_[line];
  bool lastOfHard = line + 1 == static_cast<int>(layout_.size()) || layout_[line + 1].hard != l.hard;
  // Past the end of a wrapped line is the start of the next one, so stop on its last character.
  return lastOfHard ? l.len : l.len - 1;
}

void TextEditor::moveTo(int line, int col) {
  if (layout_.empty()) return;
  moveToLine(std::clamp(line, 0, static_cast<int>(layout_.size()) - 1), std::max(0, col));
  layout();
  goalCol_ = cursorCol_;
}

// Sets only the cursor in hard-line terms; cursorLine_ and cursorCol_ are out of date until
// layout() runs. The line must exist in the current layout.
void TextEditor::moveToLine(int line, int col) {
  s_.hardLine = layout_[line].hard;
  s_.offset = layout_[line].start + std::min(col, lastCol(line));
}

void TextEditor::layout() {
  layout_.clear();
  lines_.clear();
  cursorLine_ = cursorCol_ = 0;
  for (int h = 0; h < static_cast<int>(s_.hard.size()); ++h) {
    const std::string& hard = s_.hard[h];
    std::vector<int> points = wrapPoints(hard, cols_);
    for (std::size_t k = 0; k < points.size(); ++k) {
      int start = points[k];
      int end = k + 1 < points.size() ? points[k + 1] : static_cast<int>(hard.size());
      // The last piece also takes a cursor at its very end, where no following line could claim
      // it.
      bool last = k + 1 == points.size();
      // The cursor belongs to the line it stands in; at a wrap point, to the line that follows.
      if (h == s_.hardLine && s_.offset >= start && (s_.offset < end || last)) {
        cursorLine_ = static_cast<int>(layout_.size());
        cursorCol_ = s_.offset - start;
      }
      layout_.push_back(Line{h, start, end - start});
      lines_.push_back(hard.substr(start, end - start));
    }
  }
  if (cursorLine_ < top_) top_ = cursorLine_;
  if (cursorLine_ >= top_ + rows_) top_ = cursorLine_ - rows_ + 1;
}

}  // namespace kx
