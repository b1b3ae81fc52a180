#include "data/instruction_number.h"

#include <cstdio>

namespace kx {

std::string instructionNumber(std::int32_t n) {
  // A number the picture cannot hold (written by an outside tool) shows as stars, never wider.
  if (n < 0 || n > 99999) return "*****";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%5d", static_cast<int>(n));
  return buf;
}

}  // namespace kx
