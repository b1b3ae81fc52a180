#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The little of a terminal that the end-to-end figures need to know that a screen has settled:
// what curses writes for xterm-256color, read into a grid of cells (a character and its colours)
// so that a figure can wait for the rows it expects. Cursor moves, erases, scrolling and its
// region, inserts and deletes, repeats, colours and the line-drawing set; no more. What it does
// not know it skips.
namespace kx::bench {

class TerminalScreen {
 public:
  TerminalScreen(int rows, int cols);

  // Takes the bytes the program wrote, in any pieces.
  void feed(std::string_view bytes);
  // Where the terminal is asked something (the cursor's place), the answer goes here.
  std::function<void(const std::string&)> answer;

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // `count` cells of a row from a column (both from 0), as UTF-8.
  std::string text(int row, int col, int count) const;
  std::string row(int r) const { return text(r, 0, cols_); }
  // The colours and modes of a cell, as one number: equal numbers look the same.
  std::uint32_t attr(int row, int col) const;
  // Whether the program asked for the cursor keys' application mode (then Down is ESC O B).
  bool applicationCursorKeys() const { return appCursor_; }
  std::string dump() const;  // every row, for a message

 private:
  struct Cell {
    char32_t ch = U' ';
    std::uint32_t attr = 0;
  };
  enum class State { Ground, Escape, Csi, Osc, OscEscape, Charset };

  Cell& at(int r, int c) { return cells_[std::size_t(r) * cols_ + c]; }
  const Cell& at(int r, int c) const { return cells_[std::size_t(r) * cols_ + c]; }
  void put(char32_t ch);
  void lineFeed();
  void scrollUp(int top, int bottom, int n);
  void scrollDown(int top, int bottom, int n);
  void erase(int r, int from, int to);  // cells [from, to) of a row
  void csi(char final);
  void sgr();
  int param(std::size_t i, int otherwise) const;
  void moveTo(int r, int c);

  int rows_, cols_;
  std::vector<Cell> cells_;
  int r_ = 0, c_ = 0, savedR_ = 0, savedC_ = 0;
  bool wrapNext_ = false, appCursor_ = false, lineDrawing_ = false;
  int top_ = 0, bottom_;
  std::uint32_t attr_ = 0, savedAttr_ = 0;
  char32_t last_ = U' ';
  State state_ = State::Ground;
  std::string params_;
  bool private_ = false;
  std::vector<int> values_;
  char32_t utf8_ = 0;
  int utf8Left_ = 0;
};

}  // namespace kx::bench
