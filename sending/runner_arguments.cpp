#include "sending/runner_arguments.h"

#include <optional>

#include "data/globals.h"
#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/terminal/cp437.h"

namespace kx {

namespace {

std::string reportDefinition() { return REP.RPT_PATH.clip() + REP.RPT_DEF.clip(); }
std::string databaseDefinition() { return REP.DAT_PATH.clip() + REP.DATA_DEF.clip(); }

std::string withoutTrailingBlanks(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// A field as it is stored, or why it cannot be had so.
struct Piece {
  std::string text;
  std::string refused;
};

Piece asStored(DataFile& file, const FieldMember& member, const char* what) {
  const std::optional<std::string> text = file.textToWrite(member);
  if (!text) return {"", std::string("the report's ") + what + " was not read whole from " + file.name()};
  // No argument can carry a NUL: the runner would get a shorter path, another file.
  if (text->find('\0') != std::string::npos) return {"", std::string("the report's ") + what + " holds a NUL byte"};
  return {withoutTrailingBlanks(*text), ""};
}

}  // namespace

std::string reportCommandLine() {
  return "vopl " + reportDefinition() + " " + databaseDefinition() + " " + "O=" + GLO.DEVICE.str();
}

std::vector<std::string> reportArguments() {
  return {reportDefinition(), databaseDefinition(), "O=" + GLO.DEVICE.clip()};
}

StoredArguments storedArguments() {
  const Piece pieces[] = {asStored(REPORTS, REP.RPT_PATH, "report path"), asStored(REPORTS, REP.RPT_DEF, "report file"),
                          asStored(REPORTS, REP.DAT_PATH, "database path"),
                          asStored(REPORTS, REP.DATA_DEF, "database file")};
  for (const Piece& p : pieces)
    if (!p.refused.empty()) return {{}, "Not sent: " + p.refused};
  // The chosen device's record is still in the buffer of ROZODI during the send list's visit and
  // in kxsend: its PORT as stored. Anything else is the device as GLO.DEVICE holds it.
  std::string device = cp437ToUtf8(GLO.DEVICE.clip());
  if (KXP.PORT == GLO.DEVICE) {
    const Piece port = asStored(ROZODI, KXP.PORT, "device");
    if (port.refused.empty()) device = port.text;
  }
  return {{pieces[0].text + pieces[1].text, pieces[2].text + pieces[3].text, "O=" + device}, ""};
}

}  // namespace kx
