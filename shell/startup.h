#pragma once
#include "runtime/data_file.h"

namespace kx {

// The program's main procedure: colours, blank screen, help file, both data files opened or
// repaired, then the main menu. The program ends when it returns.
void REZUZUR();

// Opens REPORTS and then ROZODI with their status lines, repairing what can be repaired, and blanks
// the screen. Returns only when both are open; otherwise the program halts inside it.
void G_OPENFILES();

// Opens one data file: creates it when missing, rebuilds its keys when they are damaged, halts on
// anything else.
void G_OPENFILES2(DataFile& file);

}  // namespace kx
