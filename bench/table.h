#pragma once
#include <string>

namespace kx::bench {

enum class TableForm {
  Plain,  // the table of a run, for people: every part, the machine, the goals met or missed
  Tsv,    // one line a figure, tab-separated: operation, reports, store, KX Shell, floor, ratio,
          // statements per operation
};

// Prints the figures of a run from its results file (results.h) on standard output. Returns 0.
int printTable(const std::string& results, TableForm form);

}  // namespace kx::bench
