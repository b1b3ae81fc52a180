#pragma once

namespace kx {

// "Report Definitions List": the reports in description order; Ins adds, Enter changes and Del
// deletes a report definition through UPD_REPORTS.
void SHO_REPORTS2();

}  // namespace kx
