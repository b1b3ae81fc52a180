#pragma once

namespace kx {

// The "Reports Menu": sends reports, maintains instructions and definitions, or quits.
void RAZ_MENU();

}  // namespace kx
