/*
 * Builds the menu window once and runs it in a loop until the user leaves. Each round waits in
 * accept() and then acts on the key, or on the field the window stands at; a choice calls its
 * procedure by name, and the menu goes on when that returns.
 */
#include "shell/main_menu.h"

#include "runtime/terminal/keys.h"
#include "runtime/ui/frame.h"
#include "runtime/ui/procedures.h"
#include "runtime/ui/runtime.h"
#include "runtime/ui/window.h"

namespace kx {

namespace {

// Bound to the menu field; set blank once, never read: the choice number is what counts.
Text<32> selection;

// The inner box round the panel, and the arrows of the legend, inside the window's frame.
std::vector<Element> innerBox() {
  // 33 columns and the two corners make the box 35 wide, from column 6 to 40; the sides below must
  // repeat the same 33.
  const std::string bar = repeat('\xC4', 33);
  std::vector<Element> box{Picture{4, 6, "\xDA" + bar + "\xBF", 0x1E}};
  for (int r = 5; r <= 21; ++r) box.push_back(Picture{r, 6, "\xB3" + repeat(' ', 33) + "\xB3", 0x1E});
  box.push_back(Picture{22, 6, "\xC0" + bar + "\xD9", 0x1E});
  box.push_back(Picture{23, 15, "\x18 \x19", 0x1E});
  return box;
}

WindowDesc menuWindow() {
  WindowDesc d{.rows = 25, .cols = 45, .colour = 0x1B, .help = "REPORTS"};
  d.elements = {Paint{5, 8, 21, 38, 0x70}};
  for (Element& e : innerBox()) d.elements.push_back(std::move(e));
  // clang-format off
  std::vector<Element> rest = {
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
  };
  // clang-format on
  d.elements.insert(d.elements.end(), rest.begin(), rest.end());
  return framed(std::move(d), 0x1E);
}

}  // namespace

void RAZ_MENU() {
  // Built on the first call and kept for later ones.
  static const WindowDesc window = menuWindow();
  Window w(window);
  w.cursorOff();
  selection = "";
  for (;;) {
    // Set again each round, since the procedures called below have run in between.
    clearAlerts();
    alert(kReject);
    alert(kAccept);
    w.accept();
    if (keycode() == kReject) return;
    if (keycode() == kAccept) {
      w.update();
      w.selectCurrent();
      w.completeAll();
      // Skips the switch, so this key does not itself run a choice.
      continue;
    }
    switch (w.field()) {
      case 1:
        if (keycode() == kEsc) return;
        break;
      // The two sentinels are fields 1 and 2, the menu is field 3. Esc here moves on to field 1,
      // which returns on Esc; another key leads to the menu.
      case 2: w.select(keycode() == kEsc ? 1 : 3); break;
      case 3:
        // Choices count the menu's items in their order, not their labels: "X. Quit KX Shell" is
        // 4. Moving an item means moving its case.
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
