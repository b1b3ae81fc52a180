#include "shell/open_files.h"

#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/terminal/text.h"
#include "runtime/ui/halt.h"
#include "runtime/ui/runtime.h"
#include "runtime/waits/file_waits.h"

namespace kx {

void G_OPENFILES() {
  // From the first open on, a busy file is waited for and a read that fails halts.
  watchDataFiles();
  G_OPENFILES2(REPORTS);
  G_OPENFILES2(ROZODI);
  blankScreen();
  screen().setStatusLine(false);
}

namespace {

bool failed() { return !clip(errorText()).empty(); }

// A status line covers the whole of row 25, and stays in view while the file is worked on (on a
// terminal of 24 rows too).
void statusLine(const std::string& text) {
  show(25, 1, centre(text, 80));
  screen().setStatusLine(true);
  present();
}

}  // namespace

void G_OPENFILES2(DataFile& file) {
  // The halt messages carry the name as the whole 64-character variable, blanks and all.
  const Text<64> fileName(file.name());
  statusLine("OPENING FILE: " + fileName.clip());
  file.open();
  if (!failed()) return;
  switch (errorCode()) {
    case kKeysDamaged:
      setColour(0, 7);
      statusLine("REBUILDING KEY FILES FOR " + fileName.clip());
      file.buildKeys();
      if (failed()) halt("Cannot Build " + fileName.str() + " - Error: " + errorText() + file.whereShown());
      setColour(7, 0);
      blank(25, 1, 1, 80);
      screen().setStatusLine(false);
      return;
    case kFileNotFound:
      file.create();
      if (failed()) halt("Cannot Create " + fileName.str() + " - Error: " + errorText() + file.whereShown());
      return;
    case kMemoMissing: halt("Cannot Open Memo File for " + fileName.str() + errorText() + file.whereShown());
    default: halt("Cannot Open " + fileName.str() + " - Error: " + errorText() + file.whereShown());
  }
}

}  // namespace kx
