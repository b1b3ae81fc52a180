#pragma once
#include <memory>
#include <string>
#include <vector>

#include "bench/floor.h"

// The record stores a run measures, each figure under its store's name. A store is one entry:
// how the file service opens a catalogue on it, the floor beneath it, and how kxshell is started
// on it. The catalogues themselves are SQLite folders (catalogue.h); a store that keeps its rows
// elsewhere loads them from there.
namespace kx::bench {

struct Store {
  std::string name;  // in the results and the table: "sqlite"
  // Opens REPORTS and ROZODI of the catalogue folder `dir` through the file service on this store,
  // as KX Shell has them after start-up; the current directory becomes `dir`. Throws
  // std::runtime_error when a file does not open.
  void (*open)(const std::string& dir);
  // The floor's queries on the same catalogue.
  std::unique_ptr<FloorQueries> (*floor)(const std::string& dir);
  // What kxshell is given, beyond its directory, to run on this store.
  std::vector<std::string> (*kxshellArguments)(const std::string& dir);
};

const std::vector<Store>& stores();
const Store& storeNamed(const std::string& name);  // throws std::runtime_error when there is none

}  // namespace kx::bench
