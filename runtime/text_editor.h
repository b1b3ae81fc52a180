#pragma once
#include <memory>
#include <string>
#include <vector>

// The editing model of the multi-line text field: a text of hard lines laid out in lines of a
// fixed width with word wrap, edited at a cursor, never more than maxLines laid out.
namespace kx {

class TextEditor {
 public:
  TextEditor(int cols, int maxLines);

  // The text: code page 437, '\n' between hard lines. A text that does not fit is cut where it
  // stops fitting (never an error).
  void setText(const std::string& text);
  std::string text() const;

  // Laid-out lines (each at most cols characters) and the cursor in them, from 0.
  const std::vector<std::string>& lines() const;
  int cursorLine() const;
  int cursorCol() const;

  // Editing keys (keys.h codes and characters 32..254). Returns false when the key was refused
  // (the caller rings the bell): the text would pass maxLines, or the key is not an editing key.
  bool key(int code);
  bool insertMode() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kx
