#include "runtime/ui/window.h"

#include <algorithm>
#include <variant>

#include "runtime/terminal/keys.h"
#include "runtime/terminal/overloaded.h"
#include "runtime/ui/help.h"
#include "runtime/ui/runtime.h"

namespace kx {

struct SavedScreen {
  Screen screen;
};

Window::Window(const WindowDesc& desc) : desc_(desc) {
  top_ = desc_.row.value_or((kScreenRows - desc_.rows) / 2 + 1);
  left_ = desc_.col.value_or((kScreenCols - desc_.cols) / 2 + 1);
  saved_ = std::make_unique<SavedScreen>(SavedScreen{screen()});
  pushWindow(this, top_, left_);
  setKeycode(kNoKey);
  draw();
}

Window::~Window() {
  popWindow(this);
  screen() = saved_->screen;
}

void Window::draw() {
  Screen& s = screen();
  for (int r = 0; r < desc_.rows; ++r)
    for (int c = 0; c < desc_.cols; ++c) s.put(top_ + r, left_ + c, ' ', desc_.colour);
  auto at = [&](int row, int col) { return std::pair{top_ + row - 1, left_ + col - 1}; };
  // Every kind has its case, drawn or not: a kind without one does not compile.
  auto drawElement = Overloaded{
      [&](const Paint& p) {
        for (int r = p.top; r <= p.bottom; ++r)
          for (int c = p.left; c <= p.right; ++c) {
            auto [sr, sc] = at(r, c);
            s.putAttr(sr, sc, p.attr);
          }
      },
      [&](const Picture& pic) {
        for (std::size_t i = 0; i < pic.text.size(); ++i) {
          if (pic.text[i] == ' ') continue;  // an empty cell keeps what lies beneath
          auto [sr, sc] = at(pic.row, pic.col + static_cast<int>(i));
          s.put(sr, sc, static_cast<std::uint8_t>(pic.text[i]), pic.attr);
        }
      },
      [&](const Label& l) {
        auto [sr, sc] = at(l.row, l.col);
        if (l.attr)
          s.text(sr, sc, l.text, *l.attr);
        else
          s.text(sr, sc, l.text);
      },
      [&](const Show& sh) { drawShow(sh); },
      [&](const Entry& en) {
        // Drawn before the field is made, so that a field without a colour of its own learns the
        // colours at its place.
        auto [sr, sc] = at(en.row, en.col);
        if (en.attr)
          s.text(sr, sc, en.var.str(), *en.attr);
        else
          s.text(sr, sc, en.var.str());
      },
      [&](const Menu& m) {
        for (const MenuItem& item : m.items) {
          auto [sr, sc] = at(item.row, item.col);
          s.text(sr, sc, item.text);
        }
      },
      // Fields that draw themselves, or nothing until they are used.
      [](const Sentinel&) {},
      [](const Pause&) {},
      [](const TextBox&) {},
      [](const ListBox&) {},
  };
  for (const Element& e : desc_.elements) {
    std::visit(drawElement, e);
    if (auto f = makeField(e, *this)) {
      f->display(*this);
      fields_.push_back(std::move(f));
    }
  }
}

Field& Window::current() { return *fields_[current_ - 1]; }

int Window::readKey() {
  if (clickAgain_) {
    clickAgain_ = false;
    return kMouse;
  }
  for (;;) {
    present();
    int k = kNoKey;
    // Watched: the wait wakes each time it has been idle so long, and may end without a key. A
    // key that waits already ends the first wait at once.
    while (idle_) {
      console().idleWait(idleHundredths_);
      if (console().peekKey()) break;
      if ((k = idle_()) != kNoKey) {
        setKeycode(k);
        return k;
      }
    }
    k = console().readKey();
    if (k == kF1) {
      showHelp(desc_.help);
      continue;
    }
    if (k == kMouse) {
      mouse_ = console().mouse();
      return k;
    }
    setKeycode(k);
    return k;
  }
}

bool Window::clickMoves(const MouseEvent& click) {
  const int row = click.row - top_ + 1, col = click.col - left_ + 1;
  for (int n = 1; n <= fieldCount(); ++n) {
    const Field& f = *fields_[n - 1];
    const FieldRect r = f.rect();
    if (n != current_ && f.takesClicks() && row >= r.row && row < r.row + r.height && col >= r.col &&
        col < r.col + r.width) {
      jumpTo_ = n;
      return true;
    }
  }
  return false;
}

void Window::watchIdle(long hundredths, std::function<int()> idle) {
  idleHundredths_ = hundredths;
  idle_ = std::move(idle);
}

void Window::cursorOff() { screen().cursorOff(); }

void Window::cursorAt(int row, int col) { screen().cursorAt(top_ + row - 1, left_ + col - 1); }

void Window::accept() {
  if (fields_.empty()) {
    // Nothing to complete: a key is all there is to wait for.
    completed_ = 0;
    while (readKey() == kMouse) {
    }
    return;
  }
  const int count = fieldCount();
  for (;;) {
    Field& f = current();
    if (completing_) {
      setKeycode(kNoKey);
      f.complete();
      completed_ = current_;
      if (current_ < count)
        ++current_;
      else
        completing_ = false;
      return;
    }
    if (jumpTo_ != 0) {
      // On the way to a clicked field: each entry field and text box completes as with Tab, a
      // sentinel as always; any other field ends the way. The field clicked gets the click again,
      // to put its cursor there.
      if (current_ == jumpTo_) {
        clickAgain_ = true;
        jumpTo_ = 0;
      } else if (current_ > jumpTo_ || !(f.takesClicks() || f.isSentinel())) {
        jumpTo_ = 0;
      } else if (f.takesClicks()) {
        setKeycode(kTab);
        f.complete();
        completed_ = current_++;
        return;
      }
    }
    Field::Outcome o = f.isSentinel() ? Field::Outcome::Completed : f.edit(*this);
    switch (o) {
      case Field::Outcome::Completed:
        completed_ = current_;
        if (f.movesOn() && current_ < count) ++current_;
        return;
      case Field::Outcome::Alerted: completed_ = current_; return;
      case Field::Outcome::Back:
        if (current_ > 1) --current_;
        break;  // on with the field before, which may be a sentinel that completes at once
      case Field::Outcome::Jump:
        // Back to the field at once; on to it the way above, from this field on.
        if (jumpTo_ < current_) current_ = jumpTo_;
        break;
    }
  }
}

int Window::choice() const {
  if (completed_ < 1 || completed_ > fieldCount()) return 0;
  return menuChoice(*fields_[completed_ - 1]);
}

int Window::nextSelected() const { return current_; }

void Window::select(int n) {
  if (fields_.empty()) return;
  current_ = std::clamp(n, 1, fieldCount());
  completing_ = false;
  endJump();
}

void Window::selectCurrent() {
  completing_ = false;
  endJump();
}

void Window::completeAll() {
  if (!fields_.empty()) completing_ = true;
  endJump();
}

void Window::endJump() {
  jumpTo_ = 0;
  clickAgain_ = false;
}

void Window::update() {
  for (auto& f : fields_) f->update();
}

void Window::display() {
  for (auto& f : fields_) f->display(*this);
  displayShows();
}

void Window::displayField(int n) {
  if (n >= 1 && n <= fieldCount()) fields_[n - 1]->display(*this);
}

void Window::displayShows() {
  for (const Element& e : desc_.elements)
    if (auto* sh = std::get_if<Show>(&e)) drawShow(*sh);
}

void Window::drawShow(const Show& sh) {
  std::string v = padTo(sh.value ? sh.value() : std::string(), sh.width);
  if (sh.attr)
    screen().text(top_ + sh.row - 1, left_ + sh.col - 1, v, *sh.attr);
  else
    screen().text(top_ + sh.row - 1, left_ + sh.col - 1, v);
}

Window::Rect Window::rect(int n) const {
  if (n < 1 || n > fieldCount()) return {0, 0, 0, 0};
  return fields_[n - 1]->rect();
}

namespace {
ListField* findList(const std::vector<std::unique_ptr<Field>>& fields) {
  for (auto& f : fields)
    if (auto* l = asList(*f)) return l;
  return nullptr;
}
}  // namespace

int Window::listRow() const {
  auto* l = findList(fields_);
  return l ? kx::listRow(*l) : 0;
}

void Window::setListRow(int row) {
  if (auto* l = findList(fields_)) kx::setListRow(*l, row);
}

void Window::showListBar(bool on) {
  if (auto* l = findList(fields_)) kx::showListBar(*l, *this, on);
}

void Window::setListFilled(int rows, bool completeWhenEmpty) {
  if (auto* l = findList(fields_)) kx::setListFilled(*l, rows, completeWhenEmpty);
}

}  // namespace kx
