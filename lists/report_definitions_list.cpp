/*
 * Runs the shared REPORTS list under its own title; the static window outlives the list pointing
 * to it.
 */
#include "lists/report_definitions_list.h"

#include "lists/reports_list.h"

namespace kx {

void SHO_REPORTS2() {
  static const WindowDesc window = reportsListWindow(Label{2, 27, "Report Definitions List"}, "RPTDEFL");
  const ListDesc list = reportsList(window, "UPD_REPORTS");
  ListEngine(list).run();
}

}  // namespace kx
