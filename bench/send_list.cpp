/*
 * Points the global data files at one folder, then runs the list on them.
 */
#include "bench/send_list.h"

#include <filesystem>
#include <stdexcept>

#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/ui/procedures.h"
#include "send/send_reports_list.h"

namespace kx::bench {

void openCatalogue(const std::string& dir) {
  // Closed first, so that the opens below start afresh in the new directory.
  REPORTS.close();
  ROZODI.close();
  std::filesystem::current_path(dir);
  for (DataFile* f : {&REPORTS, &ROZODI}) {
    f->open();
    if (!clip(errorText()).empty()) throw std::runtime_error("open " + f->name() + ": " + errorText());
  }
}

void runSendReportsList() {
  registerProcedure("DIRECT", [] {});
  SHO_REPORTS();
}

}  // namespace kx::bench
