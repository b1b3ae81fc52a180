#include "shell/registry.h"

#include "runtime/procedures.h"
#include "shell/main_menu.h"
#include "shell/startup.h"

namespace kx {

void registerKxShellProcedures() {
  registerProcedure("REZUZUR", REZUZUR);
  registerProcedure("G_OPENFILES", G_OPENFILES);
  registerProcedure("RAZ_MENU", RAZ_MENU);
  // Not built yet: each returns at once, so the menu stays usable.
  for (const char* name : {"SHO_REPORTS", "SHO_INSTRUCT", "SHO_REPORTS2"})
    if (!isRegistered(name)) registerProcedure(name, [] {});
}

}  // namespace kx
