#include "runtime/terminal/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace kx {
namespace {

// A text that runs off the screen is cut where it leaves it, cell for cell as if each character
// were put on its own; the cells around it keep what they held.
TEST(Screen, TextIsCutAtTheScreensEdges) {
  struct Case {
    int row, col;
    std::string text;
  };
  const Case cases[] = {
      {1, 1, "ABC"},
      {25, 78, "ABCDE"},
      {3, -2, "ABCDE"},
      {3, 0, "AB"},
      {3, 80, "AB"},
      {3, 81, "AB"},
      {0, 5, "AB"},
      {26, 5, "AB"},
      {3, 5, ""},
      {3, -200, "AB"},
      {3, 1, std::string(90, 'x')},
      {3, -5, std::string(100, 'y')},
  };
  for (const Case& c : cases) {
    for (const bool withColour : {true, false}) {
      Screen got, want;
      for (Screen* s : {&got, &want})
        for (int r = 1; r <= kScreenRows; ++r)
          for (int col = 1; col <= kScreenCols; ++col) s->put(r, col, '.', 0x17);
      for (std::size_t i = 0; i < c.text.size(); ++i) {
        const int col = c.col + int(i);
        const auto ch = static_cast<std::uint8_t>(c.text[i]);
        if (withColour)
          want.put(c.row, col, ch, 0x4E);
        else
          want.putChar(c.row, col, ch);
      }
      if (withColour)
        got.text(c.row, c.col, c.text, 0x4E);
      else
        got.text(c.row, c.col, c.text);
      EXPECT_EQ(got, want) << "row " << c.row << " col " << c.col << " \"" << c.text << "\" colour " << withColour;
    }
  }
}

}  // namespace
}  // namespace kx
