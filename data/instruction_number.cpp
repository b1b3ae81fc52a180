#include "data/instruction_number.h"

namespace kx {

std::string instructionNumber(std::int32_t n) {
  // A number the picture cannot hold (written by an outside tool) shows as stars, never wider.
  if (n < 0 || n > 99999) return "*****";
  // By hand: every row of a list shows one, and a format string costs more than the row's read.
  std::string out(5, ' ');
  int i = 4;
  do {
    out[i--] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  return out;
}

}  // namespace kx
