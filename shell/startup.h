#pragma once

namespace kx {

// The program's main procedure: colours, blank screen, help file, both data files opened or
// repaired (G_OPENFILES), then the main menu. The program ends when it returns.
void REZUZUR();

}  // namespace kx
