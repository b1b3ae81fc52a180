#pragma once
#include <string>
#include <vector>

namespace kx {

// Runs the report in the record buffer of REPORTS on GLO.DEVICE: the launch screen, the runner
// `vopl` with reportArguments(), and both data files opened again afterwards, however it went.
void PRINT_RPT();

// The runner's command line, for anything that shows or logs it: "vopl ", the report definition
// (path and file joined as they stand), " ", the database definition joined the same way, " O="
// and the device with all 14 characters. Only trailing blanks are taken off the four report fields.
std::string reportCommandLine();

// What the runner is started with: exactly these three arguments, the two definitions as in the
// command line and "O=" with the device without its trailing blanks. A blank inside a path stays
// inside its argument.
std::vector<std::string> reportArguments();

}  // namespace kx
