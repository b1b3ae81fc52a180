#pragma once
#include <string_view>

#include "runtime/terminal/screen.h"

namespace kx {

// What readKey() gives for a mouse event, which mouse() then tells. It is not a key: the window's
// fields take it (a click on a list row, on a menu item, on an entry field), and no procedure ever
// sees it as the key code.
inline constexpr int kMouse = 0x4000;

struct MouseEvent {
  enum class Kind { Click, DoubleClick, WheelUp, WheelDown };
  Kind kind = Kind::Click;
  int row = 0, col = 0;  // the screen's row and column, from 1
};

// The terminal, as the runtime sees it. CursesConsole is the real one; ScriptConsole plays keys
// from a script for the tests.
class Console {
 public:
  virtual ~Console() = default;

  // Shows the screen as it is now (only what changed need be sent).
  virtual void present(const Screen& screen) = 0;
  // Takes the next key, waiting as long as it takes. Returns a key code of keys.h, or kMouse.
  // Throws Terminated when the program was told to stop (a signal, or a terminal that has gone
  // away) while waiting.
  virtual int readKey() = 0;
  // The code of the key waiting in the type-ahead without taking it; 0 when none waits.
  virtual int peekKey() = 0;
  // Waits until a key waits or the time has passed; takes no key.
  virtual void waitForKey(long hundredths) = 0;
  // The same, where the program has nothing else to do but wait for the user (no pause of its
  // own): a console that hands out keys as they are asked for may give the next one here.
  virtual void idleWait(long hundredths) { waitForKey(hundredths); }
  // Waits until `key` is typed or the time has passed, and takes that key alone out of the
  // type-ahead: every other key typed before it or meanwhile stays there, in order, for readKey().
  // True when the key came. Throws Terminated as readKey() does.
  virtual bool awaitKey(int key, long hundredths) = 0;
  // The same for a wait of `ms` milliseconds, shorter than a hundredth. A console whose clock
  // counts hundredths (the tests') lets it pass at once.
  virtual bool awaitKeyMs(int key, long /*ms*/) { return awaitKey(key, 0); }
  // The mouse event of the last kMouse that readKey() gave.
  virtual MouseEvent mouse() const { return {}; }
  virtual void bell() = 0;
  // Hands the terminal to a child program (terminal modes restored, screen left as it is, the
  // cursor at the screen's top left and as it was shown or hidden) ...
  virtual void handOver() = 0;
  // ... and, once the child has ended or stopped and before takeBack(), shows `line` (code page
  // 437) on the screen's bottom row in `attr` over what the child left on the terminal, and waits
  // for a key. The terminal's modes are reset first and keys typed while the child ran are
  // dropped. Returns the key. Throws Terminated as readKey() does.
  virtual int askOverChild(std::string_view line, Attr attr) = 0;
  // ... and takes it back: the terminal's modes that a child may have changed are reset (scroll
  // region, origin, character sets, mouse, keypad), keys typed meanwhile are dropped and the
  // whole screen is drawn again.
  virtual void takeBack(const Screen& screen) = 0;
};

// Thrown out of a key wait when the program must stop: a signal whose default would end the
// process (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGUSR1 ...), a terminal that has gone away
// (as SIGHUP), or Ctrl+C behind the size notice (as SIGINT).
struct Terminated {
  int signal;
};

}  // namespace kx
