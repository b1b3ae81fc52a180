# Keeping the catalogue: two reports added on the definitions form (one field by field, one with
# the accept key), instructions written for one of them, and all of it in REPORTS.DAT as typed.
. "$(dirname "$0")/kxshell_lib.sh"
kx_init "$1"

kx_start
kx_wait_menu
e2e_send Down Down
kx_wait_highlight "3. Report Definitions"
e2e_send Enter
# The catalogue is empty: the form for a first report opens at once, with number 1.
e2e_wait_for "Update Report Definitions"
e2e_wait_for "Instruction Number:     1"
e2e_type "Monthly Sales"
e2e_send Tab
e2e_type "/srv/reports/"
e2e_send Tab
e2e_type "SALES.DEF"
e2e_send Tab
e2e_type "/srv/data/"
e2e_send Tab
e2e_type "CUST.DEF"
e2e_send Enter  # the last field done: the record is written
e2e_wait_for "Report Definitions List"
e2e_wait_gone "Update Report Definitions"
kx_wait_highlight " Monthly Sales"

# The second with the accept key from Description: the other fields stay blank.
e2e_send IC
e2e_wait_for "Instruction Number:     2"
e2e_type "Annual Budget"
e2e_send F10
e2e_wait_gone "Update Report Definitions"
kx_wait_highlight " Annual Budget"
e2e_expect_eq "$(e2e_row 8)" "$(kx_list_row "Annual Budget" 2)" "row 8"
e2e_expect_eq "$(e2e_row 9)" "$(kx_list_row "Monthly Sales" 1)" "row 9"
e2e_expect_eq "$(e2e_row 10)" "$(kx_list_row "" "")" "row 10"

# Instructions for Monthly Sales, from the other list.
e2e_send Escape
kx_wait_menu
e2e_send Up
kx_wait_highlight "2. Report Instructions"
e2e_send Enter
e2e_wait_for "Report Instructions List"
kx_wait_highlight " Annual Budget"
e2e_send Down
kx_wait_highlight " Monthly Sales"
e2e_send Enter
e2e_wait_for "Update Instructions"
e2e_wait_for "Record will be Changed"
e2e_send Tab
e2e_type "Print on the first working day."
e2e_send Enter
e2e_type "Two copies."
e2e_send C-s
e2e_wait_gone "Update Instructions"
e2e_wait_for "Report Instructions List"
e2e_send Escape
kx_wait_menu
kx_quit_with Escape

e2e_expect_eq "$(kx_sql REPORTS.DAT "SELECT DESCR, RPT_PATH, RPT_DEF, DAT_PATH, DATA_DEF, RPTIN
  FROM REPORTS ORDER BY RPTIN")" "Monthly Sales|/srv/reports/|SALES.DEF|/srv/data/|CUST.DEF|1
Annual Budget|||||2" "the reports on file"
e2e_expect_eq "$(kx_sql REPORTS.DAT "SELECT r.DESCR || ':' || i.MEMO FROM INSTRUCT i
  JOIN REPORTS r USING (POSITION)")" "Monthly Sales:Print on the first working day.
Two copies." "the instructions on file"
echo "PASS catalogue ($E2E_TERM)"
