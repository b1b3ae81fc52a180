#include "send/print_report.h"

#include "data/globals.h"
#include "data/reports.h"
#include "runtime/ui/command.h"
#include "runtime/ui/procedures.h"
#include "runtime/ui/window.h"

namespace kx {

namespace {

// clang-format off
const WindowDesc kLaunchScreen{
    .rows = 25, .cols = 80, .row = 1, .col = 1, .colour = 0x1F, .help = "",
    .elements = {
        Paint{11, 23, 11, 59, 0x1E},
        Label{11, 23, "Please Wait . . . . Report is Running"},
    }};
// clang-format on

std::string reportDefinition() { return REP.RPT_PATH.clip() + REP.RPT_DEF.clip(); }
std::string databaseDefinition() { return REP.DAT_PATH.clip() + REP.DATA_DEF.clip(); }

}  // namespace

std::string reportCommandLine() {
  return "vopl " + reportDefinition() + " " + databaseDefinition() + " " + "O=" + GLO.DEVICE.str();
}

std::vector<std::string> reportArguments() {
  return {reportDefinition(), databaseDefinition(), "O=" + GLO.DEVICE.clip()};
}

void PRINT_RPT() {
  Window w(kLaunchScreen);
  w.cursorOff();
  // How the run went is the runner's to say: the command service keeps a failed runner's output in
  // view until a key, and the files are opened again in every case.
  runProgram("vopl", reportArguments());
  call("G_OPENFILES");
}

}  // namespace kx
