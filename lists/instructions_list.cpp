#include "lists/instructions_list.h"

#include "lists/reports_list.h"

namespace kx {

namespace {

WindowDesc instructionsListWindow() {
  WindowDesc w = reportsListWindow(Label{2, 26, "Report Instructions List"}, "INSTRL");
  // The first piece of the divider after its corner tells this list from the definitions list.
  w.elements.push_back(Picture{21, 2, repeat('\xC4', 8), 0x1F});
  return w;
}

}  // namespace

void SHO_INSTRUCT() {
  static const WindowDesc window = instructionsListWindow();
  const ListDesc list = reportsList(window, "UPD_INSTRUCT");
  ListEngine(list).run();
}

}  // namespace kx
