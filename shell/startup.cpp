#include "shell/startup.h"

#include "runtime/ui/help.h"
#include "runtime/ui/procedures.h"
#include "runtime/ui/runtime.h"

namespace kx {

void REZUZUR() {
  setColour(7, 0);
  blankScreen();
  setHelpFile("RAZ.HLP");
  call("G_OPENFILES");
  // The windows carry colours of their own from here on.
  colourOff();
  call("RAZ_MENU");
}

}  // namespace kx
