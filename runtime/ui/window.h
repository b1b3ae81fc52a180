#pragma once
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "runtime/ui/fields.h"
#include "runtime/ui/window_desc.h"

namespace kx {

// An open window. Opening saves the screen beneath and draws the description; destruction puts the
// screen back, so the caller's screen is in view again when a procedure returns. Windows nest: the
// newest one is the current window of the runtime's services (show, blank, help).
//
// The field editor follows four rules the procedures rely on:
//  1. A sentinel completes at once without reading a key; a pause completes on the next key. After
//     an entry, text box or sentinel completes the next field is current; a pause, menu or list
//     field stays current.
//  2. The key code (keycode()) keeps its value until a key is read, also across a called
//     procedure's return. It is 0 in a newly opened window and 0 during the completion pass.
//  3. Esc in an entry, text box, menu or list field selects the field before it (and accept() goes
//     on there); the list field moves its bar itself and completes on Up only in its first row, on
//     Down only in its last.
//  4. (files) Opening an open file succeeds.
//
// The mouse never gives the procedures a key code of its own: a click on a menu item chooses it as
// Enter does, a click on a list row puts the bar there and a double click then acts as Enter, the
// wheel acts as Up and Down on a menu or list, and a click on another entry field or text box goes
// there: back to it as Esc and Up go back, nothing completing; on to it as Tab goes on, every
// field from the current one to it completing in turn.
class Window : private FieldHost {
 public:
  explicit Window(const WindowDesc& desc);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Screen place of the window's corner.
  int top() const override { return top_; }
  int left() const override { return left_; }
  const WindowDesc& desc() const { return desc_; }

  void cursorOff();
  void cursorAt(int row, int col);  // window row and column

  // Waits until the current field completes or an alerted key is pressed. Afterwards keycode()
  // is the last key, field() the field that completed (or the current one, for an alerted key).
  void accept();
  int field() const { return completed_; }
  int choice() const;        // the menu's choice (1 ...) after a menu field completed
  int nextSelected() const;  // the field that will be current at the next accept()

  void select(int n);    // makes field n current; ends a completion pass
  void selectCurrent();  // makes the current field current again
  void completeAll();    // every field from the current one completes in turn, key code 0
  void update();         // screen values into their variables
  void display();        // variables onto the screen: every field and display-only field
  void displayField(int n);
  void displayShows();  // display-only fields only

  using Rect = FieldRect;
  Rect rect(int n) const;  // window coordinates; for the list field, its rectangle in the bar's row

  // The list field: the bar's row (1 ...), and how many rows hold entries. The bar stays on filled
  // rows; on an empty page the field completes at once when completeWhenEmpty, else on a key.
  int listRow() const;
  void setListRow(int row);
  void setListFilled(int rows, bool completeWhenEmpty);
  // The bar shown on its row while the program waits outside accept(), until it is hidden again.
  void showListBar(bool on);

  int fieldCount() const { return static_cast<int>(fields_.size()); }

  // While this window waits for a key: whenever none has come for `hundredths`, `idle` runs, and
  // a key code it gives ends the wait as though that key had been typed (an alerted code no key
  // gives, for the caller to act on); 0 waits on. Only this window's own waits: a help window or
  // a called procedure's window never sees it. An empty `idle` stops the watch.
  void watchIdle(long hundredths, std::function<int()> idle);

 private:
  void draw();
  void drawShow(const Show& sh);
  Field& current();
  int readKey() override;  // the runtime's key read: F1 handled here, keycode set
  const MouseEvent& mouse() const override { return mouse_; }
  bool clickMoves(const MouseEvent& click) override;
  void endJump();

  WindowDesc desc_;
  int top_ = 1, left_ = 1;
  std::unique_ptr<struct SavedScreen> saved_;
  std::vector<std::unique_ptr<Field>> fields_;
  int current_ = 1;    // field number that accept() works on
  int completed_ = 0;  // field() after accept()
  bool completing_ = false;
  MouseEvent mouse_;
  int jumpTo_ = 0;           // a field a click goes to; 0 when none
  bool clickAgain_ = false;  // the next key read gives that click to the field
  long idleHundredths_ = 0;
  std::function<int()> idle_;
};

}  // namespace kx
