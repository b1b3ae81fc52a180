#pragma once
#include <string>
#include <vector>

#include "runtime/terminal/screen.h"

namespace kx {

// A framed message over whatever the screen shows, answered by one key: the halt, a runner that
// could not start, help that is missing. It stands outside the windows: it touches neither the key
// code nor the window stack, so the screen beneath goes on exactly as it was.
struct Notice {
  std::vector<std::string> lines;  // code page 437; each cut to the text width
  std::string prompt = "Press any key to continue";
  Attr colour = 0x4F;   // bright white on red
  int width = 0;        // of the box, frame included; 0: as wide as the widest line needs
  int row = 0;          // screen row of the first line; 0: the lines stand round row 13
  bool centred = true;  // each line centred in the text width, else from its left
};

// Draws the notice on the screen: a double-line frame one blank round the lines, an empty row,
// then the prompt. Columns centre the box on the screen.
void drawNotice(const Notice& notice);

// Saves the screen, draws the notice, waits for a key and puts the screen back, also when the key
// wait throws. Returns the key.
int showNotice(const Notice& notice);

}  // namespace kx
