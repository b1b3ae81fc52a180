#include "send/print_report.h"

#include <memory>

#include "runtime/files/data_file.h"
#include "runtime/terminal/cp437.h"
#include "runtime/ui/command.h"
#include "runtime/ui/notice.h"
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

Via gVia = Via::F4;
SendOutcome gLast;

// The log beside the data files, wherever they are kept now.
SendLog& sendLog() {
  static std::unique_ptr<SendLog> log;
  const StorePlace place = dataFilesPlace();
  if (!log || log->place().kind != place.kind || log->place().where != place.where)
    log = std::make_unique<SendLog>(place);
  return *log;
}

void tell(const std::vector<std::string>& utf8Lines) {
  Notice n;
  for (const std::string& l : utf8Lines) n.lines.push_back(utf8ToCp437(l));
  showNotice(n);
}

}  // namespace

void nextSendVia(Via via) { gVia = via; }
const SendOutcome& lastSend() { return gLast; }

void PRINT_RPT() {
  Window w(kLaunchScreen);
  w.cursorOff();
  const Via via = gVia;
  gVia = Via::F4;
  // How the run went is the runner's to say: the command service keeps a failed runner's output in
  // view until a key, and the files are opened again in every case.
  gLast = sendReport(via, sendLog(), [](const std::vector<std::string>& args) { return runProgramAsIs("vopl", args); });
  // A batch says both in its summary, rather than a key for each report.
  if (via != Via::Batch && !gLast.refused.empty()) tell({gLast.refused});
  if (via != Via::Batch && !gLast.logged) tell({"This send was not written to the send log:", gLast.notLogged});
  call("G_OPENFILES");
}

}  // namespace kx
