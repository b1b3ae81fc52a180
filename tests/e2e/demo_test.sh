# The demo directory of `make run`: its sample catalogue is a file as KX Shell makes it, a first
# look shows the devices and the sample reports, the sample runner is started and hands back, keys
# typed faster than the screen is drawn leave it showing where they went,
# and making the demo again keeps what the user changed there.
. "$(dirname "$0")/kxshell_lib.sh"
kx_init "$1"
make_demo="$(dirname "$0")/../../scripts/make-demo"

schema() {  # schema FILE: what a program opening the file would check
  # KX_CHECKED is the daily check's note of when it found the file whole, made as it first runs.
  sqlite3 -batch "$1" "PRAGMA application_id; PRAGMA user_version;" ".schema" | grep -v '^CREATE TABLE KX_CHECKED '
}

# KX Shell's own empty catalogue, for comparison.
kx_start
kx_wait_menu
kx_quit_with Escape
mv "$E2E_DIR/REPORTS.DAT" "$KX_AUX/made-by-kxshell.DAT"
rm "$E2E_DIR/ROZODI.DAT"

bash "$make_demo" "$E2E_BIN" "$E2E_DIR"
e2e_expect_eq "$(schema "$E2E_DIR/REPORTS.DAT")" "$(schema "$KX_AUX/made-by-kxshell.DAT")" \
  "the sample catalogue's schema"

KX_PATH=$E2E_DIR/bin:$PATH  # the demo's own sample runner
kx_start
kx_wait_menu
e2e_send Enter
e2e_wait_for "Report Device"
for device in Printer Screen "Disk File"; do e2e_wait_for " $device "; done
e2e_send Enter
e2e_wait_for "Report will print to  Printer"
list=""
for row in 8 9 10 11 12; do list="$list$(kx_cells "$row" 12 25 | sed 's/ *$//');"; done
e2e_expect_eq "$list" \
  "Customer Statements;Monthly Sales by Region;Overdue Invoices;Payroll Summary;Stock on Hand;" \
  "the sample reports"
kx_wait_highlight " Customer Statements"
e2e_send F4
e2e_wait_for "The report runner was started with 3 argument(s):"
e2e_wait_for "reports/STATEMNT.DEF"
e2e_wait_for "Press Enter to go back to KX Shell."
e2e_send Enter
e2e_wait_gone "The report runner was started"
kx_wait_highlight " Customer Statements"
e2e_send Escape
kx_wait_menu
kx_quit_with Escape

# Keys typed faster than the screen is drawn: the form opened among them is what the screen shows
# once they are done, not the list it was opened from.
kx_start
kx_wait_menu
e2e_send Down Enter PageDown Down Enter
e2e_wait_for "Record will be Changed"
e2e_wait_gone "Report Names"
e2e_send Escape
e2e_wait_for "Report Names"
e2e_send Escape
kx_wait_menu
kx_quit_with Escape

# Made again over a demo in use: nothing the user changed is lost.
kx_sql REPORTS.DAT "UPDATE REPORTS SET DESCR = 'Mine' WHERE RPTIN = 3"
kx_devices remove CON
bash "$make_demo" "$E2E_BIN" "$E2E_DIR"
e2e_expect_eq "$(kx_sql REPORTS.DAT "SELECT group_concat(DESCR, ';') FROM
  (SELECT DESCR FROM REPORTS ORDER BY RPTIN)")" \
  "Monthly Sales by Region;Customer Statements;Mine;Overdue Invoices;Payroll Summary" \
  "the catalogue after making the demo again"
e2e_expect_eq "$(kx_sql ROZODI.DAT "SELECT group_concat(PORT, ';') FROM
  (SELECT PORT FROM ROZODI ORDER BY PORTORD)")" "LPT1;REPORT.PRN" "the devices after making it again"
echo "PASS demo ($E2E_TERM)"
