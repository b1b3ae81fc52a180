#pragma once

namespace kx {

// Registers every procedure of KX Shell under its name, so that call("SHO_PORT") runs it. A test
// may register a stand-in afterwards.
void registerKxShellProcedures();

// What the program sets up as it starts, before REZUZUR (and a scenario before each test): every
// procedure registered, and the read snapshots of REPORTS and ROZODI ended at every key wait
// (read_snapshots.h). Nothing of it is done at static initialisation.
void prepareKxShell();

}  // namespace kx
