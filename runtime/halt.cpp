#include "runtime/halt.h"

#include "runtime/console.h"
#include "runtime/runtime.h"
#include "runtime/script_console.h"
#include "runtime/text.h"

namespace kx {

void halt(const std::string& message) {
  // Shown on the screen as it is, in a box of its own across the middle rows, so nothing that
  // failed underneath can hide it.
  std::string quoted = "'" + message + "'";
  Screen& s = screen();
  const Attr attr = 0x4F;
  int lines = static_cast<int>((quoted.size() + 75) / 76);
  if (lines > 5) lines = 5;
  int top = 11 - lines / 2;
  for (int r = top - 1; r <= top + lines + 1; ++r)
    for (int c = 1; c <= kScreenCols; ++c) s.put(r, c, ' ', attr);
  for (int i = 0; i < lines; ++i)
    s.text(top + i, 3, quoted.substr(i * 76, 76), attr);
  s.text(top + lines + 1, 3, centre("Press any key", 76), attr);
  s.cursorOff();
  try {
    present();
    console().readKey();
  } catch (const ScriptExhausted&) {
    // A test that ends on the halt: the message is what it wants to see.
  } catch (const Terminated&) {
    // Told to stop while the message was shown: stop all the same.
  }
  throw Halted{message};
}

}  // namespace kx
