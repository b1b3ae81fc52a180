#pragma once
#include <cstdint>
#include <string>

namespace kx {

// The one picture of an instruction number on every screen: 5 characters, right-aligned, leading
// zeros as blanks, at least one digit. 1 shows as "    1".
std::string instructionNumber(std::int32_t n);

}  // namespace kx
