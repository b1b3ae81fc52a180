#pragma once
// The field kinds behind Window (internal to the runtime).
#include <memory>
#include <string>
#include <vector>

#include "runtime/text_editor.h"
#include "runtime/window.h"

namespace kx {

class Field {
 public:
  // How a field's turn of accept() ended.
  enum class Outcome {
    Completed,  // the field completed with keycode()
    Alerted,    // an alerted key arrived; the field did not complete
    Back,       // the field selected the field before it (Esc, Shift+Tab, Up)
  };

  virtual ~Field() = default;
  // Sentinel, entry and text box hand on to the next field when they complete; pause, menu and
  // list field stay current.
  virtual bool movesOn() const { return true; }
  virtual bool isSentinel() const { return false; }
  // Takes keys until the field completes, goes back, or an alerted key arrives.
  virtual Outcome edit(Window& w) = 0;
  // Completion without keys (the completion pass): the screen value becomes the variable's.
  virtual void complete() {}
  virtual void display(Window&) {}  // variable onto the screen
  virtual void update() {}          // screen value into the variable
  virtual Window::Rect rect() const = 0;

 protected:
  // The window's key read, for fields.
  static int readKey(Window& w) { return w.readKey(); }
};

std::unique_ptr<Field> makeField(const Element& e, Window& w);

// The parts of the field kinds that Window reaches into.
class MenuField;
class ListField;
int menuChoice(const Field& f);  // 0 when f is not a menu
ListField* asList(Field& f);
int listRow(const ListField& f);
void setListRow(ListField& f, int row);
void setListFilled(ListField& f, int rows, bool completeWhenEmpty);

}  // namespace kx
