#pragma once
#include <memory>
#include <string>
#include <vector>

#include "bench/floor.h"

// The record stores a run measures, each figure under its store's name. A store is one entry:
// how the file service opens a catalogue on it, the floor beneath it, and how kxshell is started
// on it. The catalogues themselves are SQLite folders (catalogue.h); a store that keeps its rows
// elsewhere has them loaded from there before the run (bench/run). A catalogue is named by its
// folder and its number of reports, which is what a store that keeps it elsewhere finds it by.
namespace kx::bench {

struct Store {
  std::string name;  // in the results and the table: "sqlite"
  // Opens REPORTS and ROZODI of the catalogue of `reports` in the folder `dir` through the file
  // service on this store, as KX Shell has them after start-up; the current directory becomes
  // `dir`. Throws std::runtime_error when a file does not open.
  void (*open)(const std::string& dir, int reports);
  // The floor's queries on the same catalogue.
  std::unique_ptr<FloorQueries> (*floor)(const std::string& dir, int reports);
  // What kxshell is given, beyond its directory, to run on this store.
  std::vector<std::string> (*kxshellArguments)(const std::string& dir, int reports);
  // The levels of the description key's B-tree in that catalogue (0 when it cannot be told).
  int (*keyDepth)(const std::string& dir, int reports);
  // Whether the rows are in SQLite in this process, so that SQLite's own peak memory is part of a
  // walk's; on a server they are in another process.
  bool rowsInProcess;
  // The server's connection string for the catalogue of `reports`; none on the files.
  std::string (*database)(int reports) = nullptr;
};

// The stores of this run: SQLite always; PostgreSQL when KX_BENCH_DATABASE gives bench/run's
// server (a libpq connection string without a database), which holds each catalogue of SIZE
// reports in the database kxbench_SIZE; and the same databases through a PgBouncer in transaction
// mode ("pooled") when KX_BENCH_POOLER gives bench/run's pooler in front of that server.
const std::vector<Store>& stores();
const Store& storeNamed(const std::string& name);  // throws std::runtime_error when there is none

}  // namespace kx::bench
