# Sending a report: devices put in with kxdevices, one chosen in the device list, F4 on a report,
# and the runner started with the report's files and the device; the list comes back where it
# was. A second visit opens on the chosen device; a runner that is not there is told on screen.
. "$(dirname "$0")/kxshell_lib.sh"
kx_init "$1"

kx_devices add LPT1 Printer 1
kx_devices add CON Screen 2
kx_devices add REPORT.PRN "Disk File" 3
kx_start
kx_wait_menu
kx_quit_with Escape
kx_sql REPORTS.DAT "INSERT INTO REPORTS (DESCR, RPT_PATH, RPT_DEF, DAT_PATH, DATA_DEF, RPTIN) VALUES
  ('Monthly Sales', '/srv/reports/', 'SALES.DEF', '/srv/data/', 'CUST.DEF', 1),
  ('Annual Budget', '/srv/reports/', 'BUDGET.DEF', '/srv/data/', 'LEDGER.DEF', 2),
  ('Stock Count', 'rpt/', 'STOCK.DEF', '', 'STOCK.DBD', 3)"

kx_start
kx_wait_menu
e2e_send Enter
# In a fresh run no device is chosen yet: the panel's device is blank, the bar on the first.
e2e_wait_for "Report Device"
e2e_wait_for "Reports To"
kx_wait_highlight " Printer"
e2e_send Down
kx_wait_highlight " Screen"
e2e_send Enter
e2e_wait_for "Report will print to  Screen"
kx_wait_highlight " Annual Budget"
e2e_send Down
kx_wait_highlight " Monthly Sales"
e2e_send F4
e2e_poll "the runner to be started" test -s "$KX_VOPL_LOG"
# Exactly three arguments: the two definitions and "O=" with the device, its padding left off.
e2e_wait_for "Report will print to  Screen"
e2e_expect_eq "$(cat "$KX_VOPL_LOG")" "/srv/reports/SALES.DEF
/srv/data/CUST.DEF
O=CON" "the runner's arguments"
kx_wait_highlight " Monthly Sales"
e2e_expect_eq "$(e2e_row 8)" "$(kx_list_row "Annual Budget" 2)" "the same page after the run"

# A second visit: the panel and the device list open on the device chosen before; Esc there
# leaves the device as it was and goes straight back to the menu.
e2e_send Escape
kx_wait_menu
e2e_send Enter
e2e_wait_for "Report Device"
kx_wait_highlight " Screen"
e2e_expect_eq "$(kx_cells 10 64 14)" "CON           " "the panel's device"
e2e_send Escape
kx_wait_menu
e2e_send Enter
kx_wait_highlight " Screen"
e2e_send Up
kx_wait_highlight " Printer"
e2e_send Enter
e2e_wait_for "Report will print to  Printer"
e2e_send End
kx_wait_highlight " Stock Count"

# No runner on PATH: a notice says so, a key goes back to the list, nothing else changes.
rm "$KX_VOPL_LOG" "$KX_AUX/bin/vopl"
e2e_send F4
e2e_wait_for "Cannot run vopl: No such file or directory"
e2e_wait_for "Press any key to continue"
e2e_send x
e2e_wait_gone "Cannot run vopl"
kx_wait_highlight " Stock Count"
e2e_wait_for "Report will print to  Printer"
e2e_send Escape
kx_wait_menu
kx_quit_with Escape
echo "PASS send ($E2E_TERM)"
