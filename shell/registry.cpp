#include "shell/registry.h"

#include "runtime/procedures.h"

namespace kx {

void registerKxShellProcedures() {
}

}  // namespace kx
