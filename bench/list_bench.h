#pragma once
#include <string>
#include <vector>

#include "bench/results.h"

// The timed benchmarks of one run: every list operation at every size on every store at three
// levels (the engine, the file service, the floor), start-up, and the key rebuild. Results go to
// a file, one line each (see results.h).
namespace kx::bench {

// Registers the benchmarks with Google Benchmark. `catalogues` holds a folder per size (0 for the
// empty catalogue), made by ensureCatalogue.
void registerBenchmarks(const std::string& catalogues, const std::vector<int>& sizes);

// Removes the copy of a catalogue that the key rebuild worked on.
void removeScratch(const std::string& catalogues);

// Appends what the engine level counted while the benchmarks ran: the store's statements per
// operation (see TEST_statementCount), one line for each operation, size and store.
void writeStatementCounts(Results& out);

}  // namespace kx::bench
