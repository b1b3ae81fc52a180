#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// A PC text attribute: background * 16 + foreground, 16 colours each.
using Attr = std::uint8_t;

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;

struct Cell {
  std::uint8_t ch = ' ';  // code page 437
  Attr attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// The 25 x 80 text screen. Every window draws into it; nothing else writes to the terminal.
// Rows and columns count from 1. Writes outside the screen are dropped.
class Screen {
 public:
  Screen() { clear(0x07); }

  void clear(Attr attr);
  const Cell& at(int row, int col) const;
  void put(int row, int col, std::uint8_t ch, Attr attr);
  void putChar(int row, int col, std::uint8_t ch);  // keeps the cell's colour
  void putAttr(int row, int col, Attr attr);        // keeps the cell's character
  // The characters of `cols` cells from (from, col) into the same columns of row `to`, each cell
  // keeping its colour; a row outside the screen reads as blanks. What a list scrolls by.
  void copyChars(int from, int to, int col, int cols);
  // `cols` cells from (row, col) on take `ch`, keeping their colours.
  void fillChars(int row, int col, int cols, std::uint8_t ch);
  // Writes the text from (row, col) on; in the colour given, or keeping each cell's colour.
  void text(int row, int col, std::string_view cp437, Attr attr);
  void text(int row, int col, std::string_view cp437);

  // Text of one row (80 code page 437 bytes) and its attributes.
  std::string row(int row) const;
  std::string rowUtf8(int row) const;

  bool cursorVisible() const { return cursorVisible_; }
  int cursorRow() const { return cursorRow_; }
  int cursorCol() const { return cursorCol_; }
  void cursorOff() { cursorVisible_ = false; }
  void cursorAt(int row, int col) {
    cursorVisible_ = true;
    cursorRow_ = row;
    cursorCol_ = col;
  }

  // What a terminal of 24 rows keeps in view besides the cursor: the row of a menu's or a list's
  // highlight (0 when none shows), and a status line on row 25 (what the program waits for, how a
  // report run ended).
  int highlightRow() const { return highlightRow_; }
  void setHighlightRow(int row) { highlightRow_ = row; }
  bool statusLine() const { return statusLine_; }
  void setStatusLine(bool shown) { statusLine_ = shown; }

  bool operator==(const Screen&) const = default;

 private:
  std::array<std::array<Cell, kScreenCols>, kScreenRows> cells_;
  bool cursorVisible_ = false;
  int cursorRow_ = 1;
  int cursorCol_ = 1;
  int highlightRow_ = 0;
  bool statusLine_ = false;
};

}  // namespace kx
