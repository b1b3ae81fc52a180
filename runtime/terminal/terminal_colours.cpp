#define NCURSES_NOMACROS
#include "runtime/terminal/terminal_colours.h"

#include <ncurses.h>

namespace kx {

namespace {

// The PC orders its colours blue, green, red (bit 0 is blue); ANSI terminals red, green, blue.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

}  // namespace

TerminalColours::TerminalColours() {
  const bool colour = has_colors() && start_color() == OK;
  const int colours = colour ? COLORS : 0;
  const int pairs = colour ? COLOR_PAIRS : 0;

  for (int a = 0; a < 256; ++a) {
    const int fg = a & 0x0F, bg = a >> 4;
    Look& look = looks_[a];
    if (colours >= 16 && pairs >= 257) {
      // setcchar takes the pair as a number of its own, so pairs above 255 are fine.
      look.pair = static_cast<short>(a + 1);
      init_pair(look.pair, static_cast<short>(kCursesColour[fg & 7] + (fg & 8)),
                static_cast<short>(kCursesColour[bg & 7] + (bg & 8)));
    } else if (colours >= 8 && pairs >= 64) {
      short f = kCursesColour[fg & 7], b = kCursesColour[bg & 7];
      if (fg & 8) look.attrs |= A_BOLD;
      if (f == b) {
        // The text would not show: draw the cell blank. This also keeps pair 0, which is the
        // terminal's own default colours, out of use, so 64 pairs are enough.
        look.blank = true;
        look.attrs = 0;
        f = b == COLOR_WHITE ? COLOR_BLACK : COLOR_WHITE;
      }
      look.pair = static_cast<short>(b * 8 + f);
      init_pair(look.pair, f, b);
    } else {
      if (bg & 7) look.attrs |= A_REVERSE;
      if (fg & 8) look.attrs |= A_BOLD;
      look.blank = (fg & 7) == (bg & 7) && !(fg & 8);
    }
  }
}

}  // namespace kx
