#pragma once
#include <string>
#include <string_view>
#include <vector>

// The editing model of the multi-line text field: a text of hard lines laid out in lines of a
// fixed width with word wrap, edited at a cursor, never more than maxLines laid out.
namespace kx {

// Where the lines of one hard line break: the start of each laid-out line, first 0. A line breaks
// after the last blank that fits, so it keeps its blank at its end; a word longer than a line
// breaks at the line's end. An empty hard line is one empty laid-out line.
std::vector<int> wrapPoints(std::string_view hardLine, int cols);

// One hard line laid out in lines of at most cols characters.
std::vector<std::string> wrapLine(std::string_view hardLine, int cols);

class TextEditor {
 public:
  TextEditor(int cols, int maxLines);

  // The text: code page 437, '\n' between hard lines ("\r\n" is taken as '\n'). A text that does
  // not fit is cut where it stops fitting (never an error). The cursor goes to the start and the
  // view to the top.
  void setText(const std::string& text);
  std::string text() const;

  // Laid-out lines (each at most cols characters) and the cursor in them, from 0. The cursor
  // column is cols only at the end of a full last line of a hard line.
  const std::vector<std::string>& lines() const { return lines_; }
  int cursorLine() const { return cursorLine_; }
  int cursorCol() const { return cursorCol_; }

  // The view: how many lines the box shows, and the first of them. Every key keeps the cursor in
  // [top, top + rows). Without setRows the view is maxLines high.
  void setRows(int rows);
  int top() const { return top_; }

  // Editing keys (keys.h codes and characters 32..254). Returns false when the key was refused
  // (the caller rings the bell): the text would pass maxLines, or the key is not an editing key.
  // A refused key changes nothing. A move that cannot go further is not refused.
  bool key(int code);
  // Whether the last key() was refused because the text would pass maxLines.
  bool full() const { return full_; }
  bool insertMode() const { return insert_; }
  // Puts the cursor on a laid-out line and column, as near as the text allows (a click).
  void moveTo(int line, int col);

 private:
  struct Line {
    int hard;   // index into hard_
    int start;  // offset of its first character in that hard line
    int len;
  };
  struct State {
    std::vector<std::string> hard;
    int hardLine = 0, offset = 0;  // the cursor, in hard-line terms
  };

  bool edit(int code);
  void moveToLine(int line, int col);
  void layout();
  int lastCol(int line) const;  // the furthest column the cursor may take in a line

  int cols_, maxLines_, rows_;
  State s_;
  bool insert_ = true;
  bool full_ = false;
  int goalCol_ = 0;  // the column Up and Down aim for
  int top_ = 0;

  // Derived from s_ by layout().
  std::vector<Line> layout_;
  std::vector<std::string> lines_;
  int cursorLine_ = 0, cursorCol_ = 0;
};

}  // namespace kx
