#pragma once
#include "runtime/terminal/screen.h"

namespace kx {

// The terminal, as the runtime sees it. CursesConsole is the real one; ScriptConsole plays keys
// from a script for the tests.
class Console {
 public:
  virtual ~Console() = default;

  // Shows the screen as it is now (only what changed need be sent).
  virtual void present(const Screen& screen) = 0;
  // Takes the next key, waiting as long as it takes. Returns a key code of keys.h.
  // Throws Terminated when the program was told to stop (a signal) while waiting.
  virtual int readKey() = 0;
  // The code of the key waiting in the type-ahead without taking it; 0 when none waits.
  virtual int peekKey() = 0;
  // Waits until a key waits or the time has passed; takes no key.
  virtual void waitForKey(long hundredths) = 0;
  virtual void bell() = 0;
  // Hands the terminal to a child program (terminal modes restored, screen left as it is) ...
  virtual void handOver() = 0;
  // ... and takes it back: keys typed meanwhile are dropped and the whole screen is drawn again.
  virtual void takeBack(const Screen& screen) = 0;
};

// Thrown out of a key wait when the program must stop (SIGTERM, SIGHUP, SIGINT, SIGQUIT).
struct Terminated {
  int signal;
};

}  // namespace kx
