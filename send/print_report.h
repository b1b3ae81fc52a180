#pragma once
#include <string>

namespace kx {

// Runs the report in the record buffer of REPORTS on GLO.DEVICE: the launch screen, the runner
// `vopl`, and both data files opened again afterwards.
void PRINT_RPT();

// The runner's command line: "vopl ", the report definition (path and file joined as they stand),
// " ", the database definition joined the same way, " O=" and the device with all 14 characters.
// Only trailing blanks are taken off the four report fields.
std::string reportCommandLine();

}  // namespace kx
