/*
 * Builds a window's border and dividers as one Picture per row, each starting in column 1.
 */
#include "runtime/ui/frame.h"

namespace kx {

WindowDesc framed(WindowDesc d, Attr colour) {
  // The side characters take two columns: cols 80 leaves 78 between them.
  const int inside = d.cols - 2;
  std::vector<Element> frame;
  frame.push_back(Picture{1, 1, "\xC9" + repeat('\xCD', inside) + "\xBB", colour});
  for (int r = 2; r < d.rows; ++r) frame.push_back(Picture{r, 1, "\xBA" + repeat(' ', inside) + "\xBA", colour});
  frame.push_back(Picture{d.rows, 1, "\xC8" + repeat('\xCD', inside) + "\xBC", colour});
  d.elements.insert(d.elements.begin(), frame.begin(), frame.end());
  return d;
}

Picture divider(int row, int cols, Attr attr) {
  return Picture{row, 1, "\xC7" + repeat('\xC4', cols - 2) + "\xB6", attr};
}

}  // namespace kx
