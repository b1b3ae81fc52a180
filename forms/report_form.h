#pragma once

namespace kx {

// "Update Report Definitions": adds, changes or deletes the record of REPORTS in the record
// buffer, by GLO.ACTION (1, 2, 3). GLO.ACTION is 0 afterwards when the file was written, and
// unchanged when the user left without writing.
void UPD_REPORTS();

}  // namespace kx
