# Two KX Shells on one catalogue at the same moment, each in a terminal of its own: both press Ins
# at once and both reports are saved, with two numbers. Then another program (sqlite3) holds the
# file: a save waits with row 25 saying so and the keys typed meanwhile come after it; Ctrl+C
# gives a save up and leaves the form open, and the next save writes.
. "$(dirname "$0")/kxshell_lib.sh"
kx_init "$1"

kx_start
kx_wait_menu
kx_quit_with Escape
kx_sql REPORTS.DAT "INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('Alpha', 1)"

# The second KX Shell, in a pane of its own; on_b runs a step of lib.sh on it.
on_b() { E2E_PANE=b "$@"; }
kx_start
on_b kx_start

open_definitions() {
  kx_wait_menu
  e2e_send Down Down
  kx_wait_highlight "3. Report Definitions"
  e2e_send Enter
  kx_wait_highlight " Alpha"
}
open_definitions
on_b open_definitions

# --- both press Ins: both forms offer number 2
e2e_send IC
on_b e2e_send IC
e2e_wait_for "Instruction Number:     2"
on_b e2e_wait_for "Instruction Number:     2"
e2e_type "From A"
e2e_send F10
e2e_wait_gone "Update Report Definitions"
kx_wait_highlight " From A"
on_b e2e_type "From B"
on_b e2e_send F10
on_b e2e_wait_gone "Update Report Definitions"
on_b kx_wait_highlight " From B"
e2e_expect_eq "$(on_b e2e_row 10)" "$(kx_list_row "From B" 3)" "the second KX Shell's report, with the number it got"
e2e_expect_eq "$(kx_sql REPORTS.DAT "SELECT DESCR, RPTIN FROM REPORTS ORDER BY RPTIN")" "Alpha|1
From A|2
From B|3" "the reports on file"

# --- sqlite3 holds the file, as a database browser with a transaction open would
mkfifo "$KX_AUX/sql.in"
sqlite3 "$E2E_DIR/REPORTS.DAT" <"$KX_AUX/sql.in" >/dev/null 2>&1 &
sql_pid=$!
trap 'kill "$sql_pid" 2>/dev/null || true; e2e_cleanup' EXIT
exec 3>"$KX_AUX/sql.in"
held() { ! sqlite3 -cmd ".timeout 0" "$E2E_DIR/REPORTS.DAT" "BEGIN IMMEDIATE; ROLLBACK;" >/dev/null 2>&1; }
hold() {
  echo "BEGIN IMMEDIATE;" >&3
  e2e_poll "sqlite3 to hold REPORTS.DAT" held
}
let_go() { echo "ROLLBACK;" >&3; }
waiting="REPORTS.DAT is in use by another program - waiting (Ctrl+C gives up)"

hold
e2e_send Enter  # the highlighted report, From A
e2e_wait_for "Record will be Changed"
e2e_type "X"
e2e_send F10
e2e_wait_for "$waiting"
e2e_type "Al"  # typed while the save waits: for the list's locator, afterwards
let_go
e2e_wait_gone "$waiting"
e2e_wait_gone "Update Report Definitions"
e2e_wait_for "Locate: Al"
kx_wait_highlight " Alpha"
e2e_expect_eq "$(kx_sql REPORTS.DAT "SELECT DESCR FROM REPORTS WHERE RPTIN = 2")" "XFrom A" "the save that waited"

hold
e2e_send Enter  # Alpha
e2e_wait_for "Record will be Changed"
e2e_type "Y"
e2e_send F10
e2e_wait_for "$waiting"
e2e_send C-c
e2e_wait_for "Gave up waiting for REPORTS.DAT - nothing was done"
e2e_wait_for "Not saved: file in use"
e2e_expect_eq "$(kx_sql REPORTS.DAT "SELECT DESCR FROM REPORTS WHERE RPTIN = 1")" "Alpha" "nothing saved while given up"
let_go
e2e_send F10
e2e_wait_gone "Update Report Definitions"
kx_wait_highlight " YAlpha"
exec 3>&-

# --- both end cleanly
on_b kx_quit_with Escape Escape
kx_quit_with Escape Escape
echo "PASS two at once ($E2E_TERM)"
