#pragma once
// The field kinds behind Window (internal to the runtime).
#include <memory>
#include <string>
#include <vector>

#include "runtime/terminal/console.h"
#include "runtime/ui/window_desc.h"

namespace kx {

// A field's rectangle in window rows and columns (from 1 at the window's corner).
struct FieldRect {
  int row, col, height, width;
};

// What a field needs of the window it lies in: its corner on the screen, and the runtime's key
// read (F1 is handled there and the key code set; a mouse event gives kMouse and leaves the key
// code alone).
class FieldHost {
 public:
  virtual int top() const = 0;
  virtual int left() const = 0;
  virtual int readKey() = 0;
  // The event of the last kMouse that readKey() gave, in screen rows and columns.
  virtual const MouseEvent& mouse() const = 0;
  // Whether a click lies on another field that a click moves to (an entry field or text box):
  // the field being edited then gives up its turn with Outcome::Jump, and accept() goes there.
  virtual bool clickMoves(const MouseEvent& click) = 0;

 protected:
  ~FieldHost() = default;
};

class Field {
 public:
  // How a field's turn of accept() ended.
  enum class Outcome {
    Completed,  // the field completed with keycode()
    Alerted,    // an alerted key arrived; the field did not complete
    Back,       // the field selected the field before it (Esc, Shift+Tab, Up)
    Jump,       // a click on another field (FieldHost::clickMoves)
  };

  virtual ~Field() = default;
  // Sentinel, entry and text box hand on to the next field when they complete; pause, menu and
  // list field stay current.
  virtual bool movesOn() const { return true; }
  virtual bool isSentinel() const { return false; }
  // Entry fields and text boxes: a click on them moves there.
  virtual bool takesClicks() const { return false; }
  // Takes keys until the field completes, goes back, or an alerted key arrives.
  virtual Outcome edit(FieldHost& w) = 0;
  // Completion without keys (the completion pass): the screen value becomes the variable's.
  virtual void complete() {}
  virtual void display(FieldHost&) {}  // variable onto the screen
  virtual void update() {}             // screen value into the variable
  virtual FieldRect rect() const = 0;
};

std::unique_ptr<Field> makeField(const Element& e, FieldHost& w);

// The parts of the field kinds that Window reaches into.
class MenuField;
class ListField;
int menuChoice(const Field& f);  // 0 when f is not a menu
ListField* asList(Field& f);
int listRow(const ListField& f);
void setListRow(ListField& f, int row);
void setListFilled(ListField& f, int rows, bool completeWhenEmpty);
void showListBar(ListField& f, FieldHost& w, bool on);

}  // namespace kx
