/*
 * Ties the names used by call() to the procedures behind them and tells the file layer which data
 * files belong together. prepareKxShell does both and must run before the first call(), as main
 * does before REZUZUR.
 */
#include "shell/registry.h"

#include "data/reports.h"
#include "data/rozodi.h"
#include "data/sendlog.h"
#include "forms/instructions_form.h"
#include "forms/report_form.h"
#include "lists/instructions_list.h"
#include "lists/report_definitions_list.h"
#include "runtime/ui/procedures.h"
#include "runtime/waits/read_snapshots.h"
#include "send/destination.h"
#include "send/device_list.h"
#include "send/print_report.h"
#include "send/send_reports_list.h"
#include "send/sent_reports_list.h"
#include "shell/main_menu.h"
#include "shell/open_files.h"
#include "shell/startup.h"

namespace kx {

void registerKxShellProcedures() {
  // The name is a plain string that the compiler does not compare with the function: it must match
  // the text given to call().
  registerProcedure("REZUZUR", REZUZUR);
  registerProcedure("G_OPENFILES", G_OPENFILES);
  registerProcedure("RAZ_MENU", RAZ_MENU);
  registerProcedure("DIRECT", DIRECT);
  registerProcedure("SHO_PORT", SHO_PORT);
  registerProcedure("SHO_REPORTS2", SHO_REPORTS2);
  registerProcedure("SHO_INSTRUCT", SHO_INSTRUCT);
  registerProcedure("UPD_REPORTS", UPD_REPORTS);
  registerProcedure("UPD_INSTRUCT", UPD_INSTRUCT);
  registerProcedure("SHO_REPORTS", SHO_REPORTS);
  registerProcedure("PRINT_RPT", PRINT_RPT);
  registerProcedure("SHO_SENDLOG", SHO_SENDLOG);
  registerProcedure("SHO_SENT", SHO_SENT);
}

void prepareKxShell() {
  registerKxShellProcedures();
  // SENDLOG is in this list but not in the next, as G_OPENFILES opens only REPORTS and ROZODI.
  endReadsAtEveryWait({&REPORTS, &ROZODI, &SENDLOG});
  // Opened one after the other at start-up: on a server one connection, and one check of both.
  openTogether({&REPORTS, &ROZODI});
}

}  // namespace kx
