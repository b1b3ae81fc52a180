#pragma once
#include <string>
#include <vector>

// The timed benchmarks of one run: every list operation at every size at three levels, start-up,
// and the key rebuild. Results go to a file, one line each (see results.h).
namespace kx::bench {

// Registers the benchmarks with Google Benchmark. `catalogues` holds a folder per size (0 for the
// empty catalogue), made by ensureCatalogue.
void registerBenchmarks(const std::string& catalogues, const std::vector<int>& sizes);

// Removes the copy of a catalogue that the key rebuild worked on.
void removeScratch(const std::string& catalogues);

// Depth of the description key's B-tree in the catalogue of that size: the pages a seek passes.
int keyDepth(const std::string& catalogues, int size);

// The page cache, in KiB, of the file service's connection: SQLite's default, which the list's key
// hint no longer raises. The raw baselines get the same, so both work with the same memory.
long serviceCacheKiB();

}  // namespace kx::bench
