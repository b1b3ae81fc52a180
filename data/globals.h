#pragma once
#include <cstdint>

#include "runtime/terminal/text.h"

namespace kx {

// GLO.ACTION: the mode a list hands to a form or a look-up list, and the answer handed back.
inline constexpr std::int16_t kActionNone = 0;  // nothing pending, or: done (the file was written)
inline constexpr std::int16_t kActionAdd = 1;
inline constexpr std::int16_t kActionChange = 2;
inline constexpr std::int16_t kActionDelete = 3;
inline constexpr std::int16_t kActionLookup = 4;

struct Globals {
  std::int16_t ACTION = kActionNone;
  Text<30> MESSAGE;  // the forms' message line; kept between forms
  Text<14> DEVICE;   // the device chosen for sending reports; blank until one is chosen
};

extern Globals GLO;

// Back to the values at program start (for tests).
void resetGlobals();

}  // namespace kx
