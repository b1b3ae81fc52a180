#pragma once
#include "runtime/ui/window_desc.h"

namespace kx {

// The window with a double-line frame round its edge (code page 437 box characters), drawn before
// its own elements; the cells inside the frame are left as they are.
WindowDesc framed(WindowDesc window, Attr frameColour);

// A single-line divider across a framed window at `row`, joined to the frame on both sides.
Picture divider(int row, int cols, Attr attr);

}  // namespace kx
