#pragma once
#include <string>

namespace kx::bench {

// Prints the one table of a run from its results file (results.h) on standard output, with a line
// that names the machine, and says how many list figures are above their goal. Returns 0.
int printTable(const std::string& results);

}  // namespace kx::bench
