/*
 * Paints a framed message into the screen held in memory and waits for one key. drawNotice
 * computes the box and fills its cells but sends nothing to the terminal, so showNotice calls
 * present() before it reads. The screen put back at the end likewise reaches the terminal only
 * with the next present().
 */
#include "runtime/ui/notice.h"

#include <algorithm>

#include "runtime/terminal/text.h"
#include "runtime/ui/runtime.h"

namespace kx {

namespace {

// Frame and one blank on either side of the text.
constexpr int kMargin = 2;

int boxWidth(const Notice& n) {
  if (n.width > 0) return std::min(n.width, kScreenCols);
  std::size_t widest = n.prompt.size();
  for (const std::string& l : n.lines) widest = std::max(widest, l.size());
  return std::min<int>(static_cast<int>(widest) + 2 * kMargin, kScreenCols);
}

}  // namespace

void drawNotice(const Notice& n) {
  Screen& s = screen();
  const int width = boxWidth(n);
  const int inside = width - 2;
  const int textWidth = width - 2 * kMargin;
  const int left = (kScreenCols - width) / 2 + 1;
  const int count = static_cast<int>(n.lines.size());
  // Without a fixed row, three lines give first = 13 - 1 = 12: the frame starts at row 11, the
  // text fills 12 to 14, the prompt stands on 16 and the frame ends on 17.
  const int first = n.row > 0 ? n.row : 13 - (count - 1) / 2;
  const int top = first - 1, bottom = first + count + 2;
  auto line = [&](const std::string& text) {
    std::string cut = text.substr(0, textWidth);
    return " " + (n.centred ? centre(cut, textWidth) : padTo(cut, textWidth)) + " ";
  };
  s.text(top, left, "\xC9" + repeat('\xCD', inside) + "\xBB", n.colour);
  for (int r = top + 1; r < bottom; ++r) s.text(r, left, "\xBA" + repeat(' ', inside) + "\xBA", n.colour);
  s.text(bottom, left, "\xC8" + repeat('\xCD', inside) + "\xBC", n.colour);
  for (int i = 0; i < count; ++i) s.text(first + i, left + 1, line(n.lines[i]), n.colour);
  s.text(first + count + 1, left + 1, " " + centre(n.prompt, textWidth) + " ", n.colour);
  s.cursorOff();
}

int showNotice(const Notice& n) {
  // Declared before drawNotice runs, so the copy is of the untouched screen.
  struct Restore {
    Screen saved = screen();
    ~Restore() { screen() = saved; }
  } restore;
  drawNotice(n);
  present();
  // The console's own read: the key code belongs to the window beneath. A click is no key.
  for (;;)
    if (int k = console().readKey(); k != kMouse) return k;
}

}  // namespace kx
