#pragma once
#include <array>

#include "runtime/terminal/screen.h"

// PC text attributes as the terminal can show them, for CursesConsole.
namespace kx {

class TerminalColours {
 public:
  // How the terminal shows one PC attribute: a curses colour pair, curses attributes, and whether
  // the glyph must be drawn as a blank (foreground and background came out the same colour).
  struct Look {
    short pair = 0;
    unsigned attrs = 0;  // attr_t bits
    bool blank = false;
  };

  // Starts colour on the current curses screen and sets up the pairs the terminal has room for:
  // 16 colours and at least 257 pairs give every attribute a pair of its own (attribute + 1);
  // 8 colours show a bright foreground as bold and a bright background as its dark colour;
  // a terminal without colour gets reverse video for a coloured background.
  // REQUIRES: a curses screen is current.
  TerminalColours();

  const Look& look(Attr attr) const { return looks_[attr]; }

 private:
  std::array<Look, 256> looks_{};
};

}  // namespace kx
