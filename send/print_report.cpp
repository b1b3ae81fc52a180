#include "send/print_report.h"

#include "data/globals.h"
#include "data/open_files.h"
#include "data/reports.h"
#include "runtime/ui/command.h"
#include "runtime/ui/window.h"

namespace kx {

namespace {

const WindowDesc kLaunchScreen{
    .rows = 25, .cols = 80, .row = 1, .col = 1, .colour = 0x1F, .help = "",
    .elements = {
        Paint{11, 23, 11, 59, 0x1E},
        Label{11, 23, "Please Wait . . . . Report is Running"},
    }};

}  // namespace

std::string reportCommandLine() {
  return "vopl " + REP.RPT_PATH.clip() + REP.RPT_DEF.clip() + " " + REP.DAT_PATH.clip() +
         REP.DATA_DEF.clip() + " " + "O=" + GLO.DEVICE.str();
}

void PRINT_RPT() {
  Window w(kLaunchScreen);
  w.cursorOff();
  // How the run went is the runner's business; a runner that could not start at all is told on
  // the screen by the command service.
  runCommand(reportCommandLine());
  G_OPENFILES();
}

}  // namespace kx
