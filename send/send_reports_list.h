#pragma once

namespace kx {

// The send-reports list: the device is chosen first (DIRECT), then the reports by description;
// F4 runs the highlighted one (PRINT_RPT) and shows the same page again.
void SHO_REPORTS();

}  // namespace kx
