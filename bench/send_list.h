#pragma once
#include <string>

// The send-reports list as the benchmarks run it: on the data files of one catalogue folder, with
// the device choice stood in for, on whatever console is installed.
namespace kx::bench {

// Makes `dir` the current directory and opens REPORTS.DAT and ROZODI.DAT there through the file
// service (closing whatever was open). Throws std::runtime_error when a file does not open.
void openCatalogue(const std::string& dir);

// SHO_REPORTS, with DIRECT replaced by a procedure that returns at once: the device choice would
// wait for a device to be picked, and the list does not depend on which one it is.
void runSendReportsList();

}  // namespace kx::bench
