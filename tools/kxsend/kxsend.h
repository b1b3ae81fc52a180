#pragma once
#include <ostream>
#include <string>
#include <vector>

// kxsend: the send of F4 without a screen, for scripts and a nightly schedule.
//   kxsend [--directory DIR | --database CONNINFO] --device PORT REPORT...
// Each REPORT is a description (compared as the list's locator compares: capitals and small
// letters alike) or #POSITION. Every report and the device are found before anything runs; then
// each report runs `vopl` in turn with this program's standard streams, with exactly the arguments
// F4 gives it, and is logged as F4 is ("kxsend").
namespace kx::send_tool {

// Runs one command line (without the program name); `environment` is KX_DATABASE, null when
// unset. Returns 0 when every run ended with status 0; 1 when a report or the device is not found,
// or a description names more than one report (then nothing runs); 2 for a command line it does
// not know; 3 when a runner failed (ended with another status, by a signal, or did not start).
// Ctrl+C during a run stops before the next report.
int run(const std::vector<std::string>& args, const char* environment, std::ostream& out, std::ostream& err);

}  // namespace kx::send_tool
