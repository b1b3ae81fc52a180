/*
 * Holds the one shared GLO and restores its starting values.
 */
#include "data/globals.h"

namespace kx {

Globals GLO;

void resetGlobals() { GLO = Globals{}; }

}  // namespace kx
