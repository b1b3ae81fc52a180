#pragma once

namespace kx {

// "Update Instructions": the description and the instructions memo of the record of REPORTS in
// the record buffer, added, changed or deleted by GLO.ACTION (1, 2, 3) as UPD_REPORTS does. The
// record is written whole: the paths it does not show go with it unchanged.
void UPD_INSTRUCT();

}  // namespace kx
