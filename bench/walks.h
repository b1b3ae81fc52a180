#pragma once
#include <string>

// The figures that need a process, or a terminal, of their own.
namespace kx::bench {

// Pages through the whole list of the catalogue in `dir` with PgDn, from the first page to the
// last, on the store named, and appends the process's peak RSS to `results`. level kLevelKx: the
// send-reports list on the script console; kLevelFloor: the floor's page reads (floor.h). Run each
// in a fresh process: the peak is the process's.
void walkWholeList(const std::string& dir, int reports, const std::string& store, const std::string& level,
                   const std::string& results);

// Runs the send-reports list of the catalogue of `reports` in `dir` on a curses console whose terminal is a
// file (TERM xterm-256color, 80 x 25) and appends the bytes it writes: for one row of the list,
// a move of the bar, a one-row scroll, a page move and the first whole screen.
void consoleBytes(const std::string& dir, int reports, const std::string& results);

}  // namespace kx::bench
