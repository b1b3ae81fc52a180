#pragma once
#include "runtime/files/data_file.h"

namespace kx {

// Opens REPORTS and then ROZODI with their status lines, repairing what can be repaired, and blanks
// the screen. Returns only when both are open; otherwise the program halts inside it. Called at
// start-up and again after every report run.
void G_OPENFILES();

// Opens one data file: creates it when missing, rebuilds its keys when they are damaged, halts on
// anything else.
void G_OPENFILES2(DataFile& file);

}  // namespace kx
