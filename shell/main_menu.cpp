#include "shell/main_menu.h"

#include "runtime/keys.h"
#include "runtime/procedures.h"
#include "runtime/runtime.h"
#include "runtime/window.h"

namespace kx {

namespace {

// Bound to the menu field; set blank once, never read: the choice number is what counts.
Text<32> selection;

const std::string kBar = repeat('\xC4', 33);

const WindowDesc kMenuWindow{
    .rows = 25, .cols = 45, .colour = 0x1B, .help = "REPORTS",
    .elements = {
        Paint{5, 8, 21, 38, 0x70},
        Picture{1, 1, "\xC9" + repeat('\xCD', 43) + "\xBB", 0x1E},
        Picture{2, 1, "\xBA" + repeat(' ', 43) + "\xBA", 0x1E},
        Picture{3, 1, "\xBA" + repeat(' ', 43) + "\xBA", 0x1E},
        Picture{4, 1, "\xBA    \xDA" + kBar + "\xBF    \xBA", 0x1E},
        Picture{5, 1, "\xBA    \xB3" + repeat(' ', 33) + "\xB3    \xBA", 0x1E},
        Picture{6, 1, "\xBA    \xB3" + repeat(' ', 33) + "\xB3    \xBA", 0x1E},
        Picture{7, 1, "\xBA    \xB3" + repeat(' ', 33) + "\xB3    \xBA", 0x1E},
        Picture{8, 1, "\xBA    \xB3" + repeat(' ', 33) + "\xB3    \xBA", 0x1E},
        Picture{9, 1, "\xBA    \xB3" + repeat(' ', 33) + "\xB3    \xBA", 0x1E},
        Picture{10, 1, "\xBA    \xB3" + repeat(' ', 33) + "\xB3    \xBA", 0x1E},
        Picture{11, 1, "\xBA    \xB3" + repeat(' ', 33) + "\xB3    \xBA", 0x1E},
        Picture{12, 1, "\xBA    \xB3" + repeat(' ', 33) + "\xB3    \xBA", 0x1E},
        Picture{13, 1, "\xBA    \xB3" + repeat(' ', 33) + "\xB3    \xBA", 0x1E},
        Picture{14, 1, "\xBA    \xB3" + repeat(' ', 33) + "\xB3    \xBA", 0x1E},
        Picture{15, 1, "\xBA    \xB3" + repeat(' ', 33) + "\xB3    \xBA", 0x1E},
        Picture{16, 1, "\xBA    \xB3" + repeat(' ', 33) + "\xB3    \xBA", 0x1E},
        Picture{17, 1, "\xBA    \xB3" + repeat(' ', 33) + "\xB3    \xBA", 0x1E},
        Picture{18, 1, "\xBA    \xB3" + repeat(' ', 33) + "\xB3    \xBA", 0x1E},
        Picture{19, 1, "\xBA    \xB3" + repeat(' ', 33) + "\xB3    \xBA", 0x1E},
        Picture{20, 1, "\xBA    \xB3" + repeat(' ', 33) + "\xB3    \xBA", 0x1E},
        Picture{21, 1, "\xBA    \xB3" + repeat(' ', 33) + "\xB3    \xBA", 0x1E},
        Picture{22, 1, "\xBA    \xC0" + kBar + "\xD9    \xBA", 0x1E},
        Picture{23, 1, "\xBA" + repeat(' ', 13) + "\x18 \x19" + repeat(' ', 27) + "\xBA", 0x1E},
        Picture{24, 1, "\xBA" + repeat(' ', 43) + "\xBA", 0x1E},
        Picture{25, 1, "\xC8" + repeat('\xCD', 43) + "\xBC", 0x1E},
        Label{2, 20, "KX Shell"},
        Label{3, 18, "Reports Menu"},
        Label{5, 10, "At The SEND Reports List,"},
        Label{6, 10, "Decide where to Send Report"},
        Label{8, 13, "TO:  Printer"},
        Label{9, 18, "Screen"},
        Label{10, 18, "Disk File"},
        Label{23, 19, "to Point and"},
        Label{24, 15, "ENTER", 0x1E},
        Label{24, 21, "to Select"},
        Sentinel{24, 30},
        Sentinel{24, 30},
        Menu{24, 30, selection,
             {{12, 12, "1. SEND Reports List"},
              {14, 12, "2. Report Instructions"},
              {16, 12, "3. Report Definitions"},
              {20, 12, "X. Quit KX Shell"}}},
    }};

}  // namespace

void RAZ_MENU() {
  Window w(kMenuWindow);
  w.cursorOff();
  selection = "";
  for (;;) {
    clearAlerts();
    alert(kReject);
    alert(kAccept);
    w.accept();
    if (keycode() == kReject) return;
    if (keycode() == kAccept) {
      w.update();
      w.selectCurrent();
      w.completeAll();
      continue;
    }
    switch (w.field()) {
      case 1:
        if (keycode() == kEsc) return;
        break;
      case 2:
        w.select(keycode() == kEsc ? 1 : 3);
        break;
      case 3:
        switch (w.choice()) {
          case 1: call("SHO_REPORTS"); break;
          case 2: call("SHO_INSTRUCT"); break;
          case 3: call("SHO_REPORTS2"); break;
          case 4: return;
        }
        break;
    }
  }
}

}  // namespace kx
