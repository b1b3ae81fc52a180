#include "runtime/ui/fields.h"

#include <algorithm>
#include <cctype>
#include <variant>

#include "runtime/terminal/keys.h"
#include "runtime/terminal/overloaded.h"
#include "runtime/ui/runtime.h"
#include "runtime/ui/text_editor.h"

namespace kx {

namespace {

int screenRow(const FieldHost& w, int row) { return w.top() + row - 1; }
int screenCol(const FieldHost& w, int col) { return w.left() + col - 1; }

// The colours of a run of cells, to put back after a highlight. The bar is painted on every
// key: the window's corner and the screen are looked up once a run, not once a cell.
std::vector<Attr> attrsAt(const FieldHost& w, int row, int col, int width) {
  const Screen& s = screen();
  const int r = screenRow(w, row), c0 = screenCol(w, col);
  std::vector<Attr> a;
  a.reserve(static_cast<std::size_t>(std::max(width, 0)));
  for (int c = 0; c < width; ++c) a.push_back(s.at(r, c0 + c).attr);
  return a;
}

void paintAttrs(const FieldHost& w, int row, int col, const std::vector<Attr>& attrs) {
  Screen& s = screen();
  const int r = screenRow(w, row), c0 = screenCol(w, col);
  for (int c = 0; c < static_cast<int>(attrs.size()); ++c) s.putAttr(r, c0 + c, attrs[c]);
}

void paint(const FieldHost& w, int row, int col, int width, Attr attr) {
  Screen& s = screen();
  const int r = screenRow(w, row), c0 = screenCol(w, col);
  for (int c = 0; c < width; ++c) s.putAttr(r, c0 + c, attr);
}

bool isClick(const MouseEvent& m) {
  return m.kind == MouseEvent::Kind::Click || m.kind == MouseEvent::Kind::DoubleClick;
}

// Whether the event lies in a rectangle of the window (window rows and columns).
bool hits(const FieldHost& w, const MouseEvent& m, int row, int col, int height, int width) {
  const int r = m.row - w.top() + 1, c = m.col - w.left() + 1;
  return r >= row && r < row + height && c >= col && c < col + width;
}

// The next key, passing over mouse events, for a field that no click acts on.
int readKeyOnly(FieldHost& w) {
  for (;;)
    if (int k = w.readKey(); k != kMouse) return k;
}

// Keeps the screen's cursor as it was around an edit that moves it.
class CursorKeeper {
 public:
  CursorKeeper() : visible_(screen().cursorVisible()), row_(screen().cursorRow()), col_(screen().cursorCol()) {}
  ~CursorKeeper() {
    if (visible_)
      screen().cursorAt(row_, col_);
    else
      screen().cursorOff();
  }

 private:
  bool visible_;
  int row_, col_;
};

class SentinelField : public Field {
 public:
  explicit SentinelField(const Sentinel& s) : s_(s) {}
  bool isSentinel() const override { return true; }
  Outcome edit(FieldHost&) override { return Outcome::Completed; }
  FieldRect rect() const override { return {s_.row, s_.col, 1, 0}; }

 private:
  Sentinel s_;
};

class PauseField : public Field {
 public:
  explicit PauseField(const Pause& p) : p_(p) {}
  bool movesOn() const override { return false; }
  Outcome edit(FieldHost& w) override {
    int k = readKeyOnly(w);
    return alerted(k) ? Outcome::Alerted : Outcome::Completed;
  }
  FieldRect rect() const override { return {p_.row, p_.col, 1, 0}; }

 private:
  Pause p_;
};

class EntryField : public Field {
 public:
  EntryField(const Entry& e, FieldHost& w) : e_(e), text_(e.var.str()) {
    // Without a colour of its own the field keeps the colours at its place.
    base_ = e.attr ? std::vector<Attr>(width(), *e.attr) : attrsAt(w, e.row, e.col, width());
  }

  Outcome edit(FieldHost& w) override {
    CursorKeeper keep;
    pos_ = 0;
    for (;;) {
      draw(w, true);
      screen().cursorAt(screenRow(w, e_.row), screenCol(w, e_.col + std::min(pos_, width() - 1)));
      int k = w.readKey();
      if (k == kMouse) {
        const MouseEvent& m = w.mouse();
        if (!isClick(m)) continue;
        if (hits(w, m, e_.row, e_.col, 1, width()))
          pos_ = std::min(m.col - screenCol(w, e_.col), static_cast<int>(clip(text_).size()));
        else if (w.clickMoves(m))
          return leave(w, Outcome::Jump);
        continue;
      }
      if (alerted(k)) return leave(w, Outcome::Alerted);
      switch (k) {
        case kEnter:
        case kTab:
        case kDown: complete(); return leave(w, Outcome::Completed);
        case kEsc:
        case kShiftTab:
        case kUp: return leave(w, Outcome::Back);
        case kLeft:
          if (pos_ > 0) --pos_;
          break;
        case kRight:
          if (pos_ < width()) ++pos_;
          break;
        case kHome: pos_ = 0; break;
        case kEnd: pos_ = static_cast<int>(clip(text_).size()); break;
        case kIns: insert_ = !insert_; break;
        case kBackspace:
          if (pos_ > 0) {
            --pos_;
            erase();
          } else
            bell();
          break;
        case kDel:
          if (pos_ < width()) erase();
          break;
        default:
          if (isCharacter(k)) typeChar(static_cast<char>(k));
          break;
      }
    }
  }
  bool takesClicks() const override { return true; }
  void complete() override { e_.var.set(text_); }
  void update() override { e_.var.set(text_); }
  void display(FieldHost& w) override {
    text_ = e_.var.str();
    draw(w, false);
  }
  FieldRect rect() const override { return {e_.row, e_.col, 1, width()}; }

 private:
  int width() const { return e_.var.width; }
  Outcome leave(FieldHost& w, Outcome o) {
    draw(w, false);
    return o;
  }
  void draw(FieldHost& w, bool editing) {
    screen().text(screenRow(w, e_.row), screenCol(w, e_.col), text_);
    if (editing && (e_.editAttr || e_.attr))
      paint(w, e_.row, e_.col, width(), e_.editAttr ? *e_.editAttr : *e_.attr);
    else
      paintAttrs(w, e_.row, e_.col, base_);
  }
  void erase() {
    text_.erase(pos_, 1);
    text_ += ' ';
  }
  void typeChar(char c) {
    // Typing past the width is refused: nothing typed is ever pushed off the end.
    if (pos_ >= width() || (insert_ && text_.back() != ' ')) {
      bell();
      return;
    }
    if (insert_) {
      text_.insert(text_.begin() + pos_, c);
      text_.pop_back();
    } else {
      text_[pos_] = c;
    }
    ++pos_;
  }

  Entry e_;
  std::string text_;
  std::vector<Attr> base_;
  int pos_ = 0;
  bool insert_ = true;
};

}  // namespace

class MenuField : public Field {
 public:
  explicit MenuField(const Menu& m) : m_(m) {
    for (auto& i : m_.items) barWidth_ = std::max(barWidth_, static_cast<int>(i.text.size()));
  }
  bool movesOn() const override { return false; }

  Outcome edit(FieldHost& w) override {
    for (;;) {
      const MenuItem& item = m_.items[hi_];
      auto saved = attrsAt(w, item.row, item.col, barWidth_);
      paint(w, item.row, item.col, barWidth_, 0x1F);
      screen().setHighlightRow(screenRow(w, item.row));
      int k = w.readKey();
      paintAttrs(w, item.row, item.col, saved);
      screen().setHighlightRow(0);
      if (k == kMouse) {
        k = fromMouse(w);
        if (k == kNoKey) continue;
        setKeycode(k);
      }
      if (alerted(k)) return Outcome::Alerted;
      int n = static_cast<int>(m_.items.size());
      switch (k) {
        case kUp: hi_ = (hi_ + n - 1) % n; break;
        case kDown: hi_ = (hi_ + 1) % n; break;
        case kHome: hi_ = 0; break;
        case kEnd: hi_ = n - 1; break;
        case kEnter: complete(); return Outcome::Completed;
        case kEsc:
        case kShiftTab: return Outcome::Back;
        default:
          // An item's first character (after its number's dot, "1." or "X.") chooses it.
          if (isCharacter(k)) {
            for (int i = 0; i < n; ++i)
              if (!m_.items[i].text.empty() &&
                  std::toupper(static_cast<unsigned char>(m_.items[i].text[0])) == std::toupper(k)) {
                hi_ = i;
                complete();
                return Outcome::Completed;
              }
          }
          break;
      }
    }
  }
  void complete() override {
    choice_ = hi_ + 1;
    m_.var.set(m_.items[hi_].text);
  }
  FieldRect rect() const override { return {m_.row, m_.col, 1, barWidth_}; }
  int choice() const { return choice_; }

 private:
  // The wheel moves as Up and Down; a click on an item chooses it, as Enter does on it.
  int fromMouse(FieldHost& w) {
    const MouseEvent& m = w.mouse();
    if (m.kind == MouseEvent::Kind::WheelUp) return kUp;
    if (m.kind == MouseEvent::Kind::WheelDown) return kDown;
    for (int i = 0; i < static_cast<int>(m_.items.size()); ++i)
      if (hits(w, m, m_.items[i].row, m_.items[i].col, 1, barWidth_)) {
        hi_ = i;
        return kEnter;
      }
    return kNoKey;
  }

  Menu m_;
  int hi_ = 0;
  int choice_ = 0;
  int barWidth_ = 0;
};

class ListField : public Field {
 public:
  explicit ListField(const ListBox& l) : l_(l), filled_(l.rows) {}
  bool movesOn() const override { return false; }
  // The bar painted on its row over the colours there, or those colours back: for a wait outside
  // edit(), such as the locator's typing pause.
  void showBar(FieldHost& w, bool on) {
    if (on && filled_ > 0 && underBar_.empty()) {
      barRow_ = l_.row + std::clamp(row_, 1, filled_) - 1;
      underBar_ = attrsAt(w, barRow_, l_.col, l_.width);
      paint(w, barRow_, l_.col, l_.width, l_.bar);
      screen().setHighlightRow(screenRow(w, barRow_));
    } else if (!on && !underBar_.empty()) {
      paintAttrs(w, barRow_, l_.col, underBar_);
      underBar_.clear();
      screen().setHighlightRow(0);
    }
  }
  int barRow_ = 0;
  std::vector<Attr> underBar_;  // the colours the bar covers while showBar() shows it

  Outcome edit(FieldHost& w) override {
    if (filled_ == 0) {
      if (completeWhenEmpty_) return Outcome::Completed;
      int k = readKeyOnly(w);
      if (alerted(k)) return Outcome::Alerted;
      return k == kEsc ? Outcome::Back : Outcome::Completed;
    }
    row_ = std::clamp(row_, 1, filled_);
    for (;;) {
      int r = l_.row + row_ - 1;
      auto saved = attrsAt(w, r, l_.col, l_.width);
      paint(w, r, l_.col, l_.width, l_.bar);
      screen().setHighlightRow(screenRow(w, r));
      int k = w.readKey();
      paintAttrs(w, r, l_.col, saved);
      screen().setHighlightRow(0);
      if (k == kMouse) {
        k = fromMouse(w);
        if (k == kNoKey) continue;
        setKeycode(k);
      } else {
        clickedRow_ = 0;
      }
      if (alerted(k)) return Outcome::Alerted;
      switch (k) {
        case kEsc: return Outcome::Back;
        case kUp:
          if (row_ == 1) return Outcome::Completed;
          --row_;
          break;
        case kDown:
          // The bar stays on rows that hold entries; below them lies nothing to move to.
          if (row_ == l_.rows || row_ >= filled_) return Outcome::Completed;
          ++row_;
          break;
        case kHome: setKeycode(kFirstPage); return Outcome::Completed;
        case kEnd: setKeycode(kLastPage); return Outcome::Completed;
        default: return Outcome::Completed;
      }
    }
  }
  FieldRect rect() const override { return {l_.row + row_ - 1, l_.col, 1, l_.width}; }

  // A click puts the bar on a row that holds an entry, a double click there then acts as Enter,
  // and the wheel as Up and Down. Gives the key the event acts as, or none.
  int fromMouse(FieldHost& w) {
    const MouseEvent& m = w.mouse();
    const int clicked = clickedRow_;
    clickedRow_ = 0;
    if (m.kind == MouseEvent::Kind::WheelUp) return kUp;
    if (m.kind == MouseEvent::Kind::WheelDown) return kDown;
    const int row = m.row - screenRow(w, l_.row) + 1;
    if (!hits(w, m, l_.row, l_.col, l_.rows, l_.width) || row > filled_) return kNoKey;
    // Only a double click whose first click put the bar here: one whose first click chose a menu
    // item and so opened this list is a click.
    if (m.kind == MouseEvent::Kind::DoubleClick && clicked == row) return kEnter;
    row_ = row;
    clickedRow_ = row;
    return kNoKey;
  }

  ListBox l_;
  int row_ = 1;
  int filled_;
  bool completeWhenEmpty_ = false;
  int clickedRow_ = 0;  // the row the last event clicked, while no other event came since
};

namespace {

class TextBoxField : public Field {
 public:
  TextBoxField(const TextBox& t) : t_(t), editor_(t.cols, t.maxLines) {
    editor_.setRows(t.rows);
    load();
  }

  Outcome edit(FieldHost& w) override {
    CursorKeeper keep;
    for (;;) {
      draw(w);
      screen().cursorAt(screenRow(w, t_.row + editor_.cursorLine() - editor_.top()),
                        screenCol(w, t_.col + std::min(editor_.cursorCol(), t_.cols - 1)));
      int k = w.readKey();
      if (k == kMouse) {
        const MouseEvent& m = w.mouse();
        if (!isClick(m)) continue;
        if (hits(w, m, t_.row, t_.col, t_.rows, t_.cols))
          editor_.moveTo(editor_.top() + m.row - screenRow(w, t_.row), m.col - screenCol(w, t_.col));
        else if (w.clickMoves(m))
          return Outcome::Jump;
        continue;
      }
      if (alerted(k)) return Outcome::Alerted;
      switch (k) {
        case kTab: complete(); return Outcome::Completed;
        case kEsc:
        case kShiftTab: return Outcome::Back;
        default:
          if (editor_.key(k)) {
            tellFull(false);
          } else {
            bell();
            if (editor_.full()) tellFull(true);
          }
          break;
      }
    }
  }
  bool takesClicks() const override { return true; }
  void complete() override { update(); }
  // A text that was not edited stays in its variable as it was, also where the box could not hold
  // all of it.
  void update() override {
    if (editor_.text() != loaded_) *t_.var = editor_.text();
  }
  void display(FieldHost& w) override {
    load();
    draw(w);
  }
  FieldRect rect() const override { return {t_.row, t_.col, t_.rows, t_.cols}; }

 private:
  void load() {
    editor_.setText(*t_.var);
    loaded_ = editor_.text();
  }

  void tellFull(bool full) {
    if (full == saidFull_) return;
    saidFull_ = full;
    if (t_.full) t_.full(full);
  }

  void draw(FieldHost& w) {
    const auto& lines = editor_.lines();
    for (int r = 0; r < t_.rows; ++r) {
      int i = editor_.top() + r;
      std::string s = i < static_cast<int>(lines.size()) ? lines[i] : std::string();
      screen().text(screenRow(w, t_.row + r), screenCol(w, t_.col), padTo(s, t_.cols));
    }
  }

  TextBox t_;
  TextEditor editor_;
  std::string loaded_;     // the text as the box took it from its variable
  bool saidFull_ = false;  // the last key told was dropped at the limit
};

}  // namespace

std::unique_ptr<Field> makeField(const Element& e, FieldHost& w) {
  using Made = std::unique_ptr<Field>;
  // Every kind has its case: a kind without one does not compile.
  return std::visit(Overloaded{
                        [](const Paint&) { return Made(); },
                        [](const Picture&) { return Made(); },
                        [](const Label&) { return Made(); },
                        [](const Show&) { return Made(); },
                        [](const Sentinel& s) -> Made { return std::make_unique<SentinelField>(s); },
                        [&](const Entry& en) -> Made { return std::make_unique<EntryField>(en, w); },
                        [](const Pause& p) -> Made { return std::make_unique<PauseField>(p); },
                        [](const Menu& m) -> Made { return std::make_unique<MenuField>(m); },
                        [](const TextBox& t) -> Made { return std::make_unique<TextBoxField>(t); },
                        [](const ListBox& l) -> Made { return std::make_unique<ListField>(l); },
                    },
                    e);
}

int menuChoice(const Field& f) {
  auto* m = dynamic_cast<const MenuField*>(&f);
  return m ? m->choice() : 0;
}

ListField* asList(Field& f) { return dynamic_cast<ListField*>(&f); }
int listRow(const ListField& f) { return f.row_; }
void setListRow(ListField& f, int row) { f.row_ = std::clamp(row, 1, f.l_.rows); }
void showListBar(ListField& f, FieldHost& w, bool on) { f.showBar(w, on); }
void setListFilled(ListField& f, int rows, bool completeWhenEmpty) {
  f.filled_ = std::clamp(rows, 0, f.l_.rows);
  f.completeWhenEmpty_ = completeWhenEmpty;
  if (f.filled_ > 0 && f.row_ > f.filled_) f.row_ = f.filled_;
}

}  // namespace kx
