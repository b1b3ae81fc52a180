#include "send/destination.h"

#include "data/globals.h"
#include "data/rozodi.h"
#include "runtime/terminal/keys.h"
#include "runtime/ui/frame.h"
#include "runtime/ui/procedures.h"
#include "runtime/ui/runtime.h"
#include "runtime/ui/window.h"

namespace kx {

namespace {

// clang-format off
const WindowDesc kPanel = framed(WindowDesc{
    .rows = 11, .cols = 20, .row = 5, .col = 61, .colour = 0x70, .help = "REPORTS2",
    .elements = {
        // A band one cell wide inside the frame.
        Paint{2, 2, 2, 19, 0x1F},
        Paint{10, 2, 10, 19, 0x1F},
        Paint{2, 2, 10, 2, 0x1F},
        Paint{2, 19, 10, 19, 0x1F},
        Label{4, 4, "SEND"},
        Label{5, 6, "Reports To"},
        Show{6, 4, 14, [] { return GLO.DEVICE.str(); }},
        Sentinel{5, 16},
        Sentinel{6, 4},  // the device: picked from the device list, never typed
        Sentinel{6, 18},
    }}, 0x1F);
// clang-format on

}  // namespace

void DIRECT() {
  Window w(kPanel);
  w.cursorOff();
  w.display();
  for (;;) {
    w.displayShows();
    clearAlerts();
    alert(kAccept);
    alert(kReject);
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
      case 2: {
        // Lets the device list open on the current device. The key's first part, PORTORD, is what
        // the buffer holds from the last device read.
        KXP.PORT = GLO.DEVICE.str();
        ROZODI.get(RozodiRecord::BY_PORT);
        // Not found: leave no record current, so the list opens at the nearest device rather than
        // on a record read before.
        if (!clip(errorText()).empty()) ROZODI.get(0);
        const std::int16_t saved = GLO.ACTION;
        const RozodiRecord device = KXP;
        GLO.ACTION = kActionLookup;
        call("SHO_PORT");
        if (GLO.ACTION != kActionNone) {
          // No choice. The list has cleared the buffer; the device's record goes back, or the next
          // look-up would miss the device for want of its PORTORD. The key code is still the one
          // that left the device list: field 1 ends the panel on Esc, the reject key at its test.
          KXP = device;
          w.select(1);
          GLO.ACTION = saved;
          break;
        }
        GLO.DEVICE = KXP.PORT.str();
        w.displayShows();
        GLO.ACTION = saved;
        break;
      }
      case 3: GLO.ACTION = kActionNone; return;
    }
  }
}

}  // namespace kx
