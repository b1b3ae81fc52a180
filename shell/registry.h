#pragma once

namespace kx {

// Registers every procedure of KX Shell under its name, so that call("SHO_PORT") runs it. A test
// may register a stand-in afterwards.
void registerKxShellProcedures();

}  // namespace kx
