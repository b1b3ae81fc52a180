#pragma once

namespace kx {

// "Report Instructions List": the reports in description order; Ins adds, Enter changes and Del
// deletes a report through UPD_INSTRUCT, which edits its description and instructions.
void SHO_INSTRUCT();

}  // namespace kx
