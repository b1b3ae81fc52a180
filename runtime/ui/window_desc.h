#pragma once
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/terminal/screen.h"
#include "runtime/terminal/text.h"

// A window described as data, so that a procedure's window can be read side by side with the
// picture it draws. Rows and columns count from 1 at the window's top-left corner. Texts are code
// page 437 bytes. Elements are drawn in the order given; a text or field without a colour of its
// own takes the colour already on the screen at its place.
namespace kx {

// A painted area: colour only, the characters stay.
struct Paint {
  int top, left, bottom, right;
  Attr attr;
};

// A picture line: every character but the blank is drawn in the line's colour; a blank cell keeps
// what lies beneath it (so a frame row leaves the panel it crosses alone).
struct Picture {
  int row, col;
  std::string text;
  Attr attr;
};

// A text, blanks included.
struct Label {
  int row, col;
  std::string text;
  std::optional<Attr> attr;
};

// A display-only field: shows value() padded or cut to its width when the window opens and on
// display(). Not numbered.
struct Show {
  int row, col, width;
  std::function<std::string()> value;
  std::optional<Attr> attr;
};

// Input fields, numbered 1, 2, 3 ... in description order.

// An entry field of no width, invisible: completes the moment it becomes current.
struct Sentinel {
  int row, col;
};

// A text entry of the variable's width. Typing past the width rings the bell.
struct Entry {
  int row, col;
  TextRef var;
  std::optional<Attr> attr;      // colour while not being edited; else the colour at its place
  std::optional<Attr> editAttr;  // colour while the cursor is in it; else as attr
};

// Waits for one key, whichever, and completes with it. Edits nothing.
struct Pause {
  int row, col;
};

struct MenuItem {
  int row, col;
  std::string text;
};

// A menu of items; Up and Down move the highlight, Enter (or an item's first character) chooses.
struct Menu {
  int row, col;
  TextRef var;  // receives the chosen item's text
  std::vector<MenuItem> items;
};

// A multi-line text box over a longer text (the memo): rows x cols shown, maxLines laid out. A
// text longer than that is cut in the box only: the variable keeps it until the text is edited.
struct TextBox {
  int row, col, rows, cols;
  std::string* var;  // code page 437 text, '\n' between hard lines
  int maxLines;
  // Told true when the box drops a typed key because the text would pass maxLines (the bell rings
  // as well), and false at the next key it takes after that: a form says so on its message line.
  std::function<void(bool full)> full;
};

// A highlight bar one row high and `width` wide, repeated over `rows` rows: the list field.
struct ListBox {
  int row, col, rows, width;
  Attr bar = 0x1F;
};

using Element = std::variant<Paint, Picture, Label, Show, Sentinel, Entry, Pause, Menu, TextBox, ListBox>;

struct WindowDesc {
  int rows, cols;
  std::optional<int> row, col;  // screen place of the top-left corner; centred when not given
  Attr colour;
  std::string help;  // the section of the help file that F1 shows
  std::vector<Element> elements;
};

}  // namespace kx
