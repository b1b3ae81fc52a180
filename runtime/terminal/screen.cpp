#include "runtime/terminal/screen.h"

#include <algorithm>

#include "runtime/terminal/cp437.h"

namespace kx {

namespace {
bool inside(int row, int col) { return row >= 1 && row <= kScreenRows && col >= 1 && col <= kScreenCols; }

// The part of a text from (row, col) on that falls on the screen, worked out once for the whole
// text rather than at each cell: a list draws its page a row at a time at every key.
struct Span {
  std::size_t skip = 0, count = 0;  // the characters left out before it, and those written
  int first = 1;                    // the column of the first written
};
Span spanOf(int row, int col, std::size_t size) {
  if (row < 1 || row > kScreenRows || size == 0) return {};
  const long long from = std::max<long long>(col, 1);
  const long long to = std::min<long long>(col + static_cast<long long>(size) - 1, kScreenCols);
  if (from > to) return {};
  return {std::size_t(from - col), std::size_t(to - from + 1), int(from)};
}
}  // namespace

void Screen::clear(Attr attr) {
  for (auto& r : cells_) r.fill(Cell{' ', attr});
}

const Cell& Screen::at(int row, int col) const {
  static const Cell outside{' ', 0x07};
  return inside(row, col) ? cells_[row - 1][col - 1] : outside;
}

void Screen::put(int row, int col, std::uint8_t ch, Attr attr) {
  if (inside(row, col)) cells_[row - 1][col - 1] = Cell{ch, attr};
}

void Screen::putChar(int row, int col, std::uint8_t ch) {
  if (inside(row, col)) cells_[row - 1][col - 1].ch = ch;
}

void Screen::putAttr(int row, int col, Attr attr) {
  if (inside(row, col)) cells_[row - 1][col - 1].attr = attr;
}

void Screen::copyChars(int from, int to, int col, int cols) {
  if (to < 1 || to > kScreenRows) return;
  const int first = std::max(col, 1), last = std::min(col + cols - 1, kScreenCols);
  if (from < 1 || from > kScreenRows) return fillChars(to, col, cols, ' ');
  for (int c = first; c <= last; ++c) cells_[to - 1][c - 1].ch = cells_[from - 1][c - 1].ch;
}

void Screen::fillChars(int row, int col, int cols, std::uint8_t ch) {
  if (row < 1 || row > kScreenRows) return;
  const int first = std::max(col, 1), last = std::min(col + cols - 1, kScreenCols);
  for (int c = first; c <= last; ++c) cells_[row - 1][c - 1].ch = ch;
}

void Screen::text(int row, int col, std::string_view cp437, Attr attr) {
  const Span s = spanOf(row, col, cp437.size());
  if (s.count == 0) return;
  Cell* cells = &cells_[std::size_t(row - 1)][std::size_t(s.first - 1)];
  for (std::size_t i = 0; i < s.count; ++i) cells[i] = Cell{static_cast<std::uint8_t>(cp437[s.skip + i]), attr};
}

void Screen::text(int row, int col, std::string_view cp437) {
  const Span s = spanOf(row, col, cp437.size());
  if (s.count == 0) return;
  Cell* cells = &cells_[std::size_t(row - 1)][std::size_t(s.first - 1)];
  for (std::size_t i = 0; i < s.count; ++i) cells[i].ch = static_cast<std::uint8_t>(cp437[s.skip + i]);
}

std::string Screen::row(int row) const {
  std::string s;
  for (int c = 1; c <= kScreenCols; ++c) s += static_cast<char>(at(row, c).ch);
  return s;
}

std::string Screen::rowUtf8(int r) const { return cp437ToUtf8(row(r)); }

}  // namespace kx
