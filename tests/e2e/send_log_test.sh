# The send log as a team uses it: a report sent with F4 that fails, two marked reports sent as a
# batch, "Sent Reports" on F3 showing all three newest first (the failure in red), an entry in
# full; then kxsend from a script and kxdata log reading the same log.
. "$(dirname "$0")/kxshell_lib.sh"
kx_init "$1"

kx_devices add LPT1 Printer 1
kx_start
kx_wait_menu
kx_quit_with Escape
kx_sql REPORTS.DAT "INSERT INTO REPORTS (DESCR, RPT_PATH, RPT_DEF, DAT_PATH, DATA_DEF, RPTIN) VALUES
  ('Monthly Sales', '/srv/reports/', 'SALES.DEF', '/srv/data/', 'CUST.DEF', 1),
  ('Annual Budget', '/srv/reports/', 'BUDGET.DEF', '/srv/data/', 'LEDGER.DEF', 2),
  ('Stock Count', 'rpt/', 'STOCK.DEF', '', 'STOCK.DBD', 3)"

# A runner that fails for the budget.
cat >"$KX_AUX/bin/vopl" <<'RUNNER'
#!/bin/sh
printf '%s\n' "$@" >>"$KX_VOPL_LOG"
case "$1" in *BUDGET*) echo "vopl: no printer"; exit 2 ;; esac
RUNNER
chmod +x "$KX_AUX/bin/vopl"

kx_start
kx_wait_menu
e2e_send Enter
e2e_wait_for "Report Device"
e2e_send Enter
e2e_wait_for "Report will print to  Printer"
kx_wait_highlight " Annual Budget"
e2e_send F4
e2e_wait_for "vopl ended with status 2 - press any key"
e2e_send x
e2e_wait_for "Report will print to  Printer"
kx_wait_highlight " Annual Budget"

# Marks: Ins on Monthly Sales, Ctrl+T on Stock Count; the bottom line counts them.
e2e_send Down
e2e_send IC
e2e_wait_for "1 marked"
e2e_send C-t
e2e_wait_for "2 marked"
e2e_send F4
e2e_wait_for "2 reports sent"
e2e_wait_for "Monthly Sales: ended with status 0"
e2e_wait_for "Stock Count: ended with status 0"
e2e_send x
e2e_wait_for "Ins to Mark"

e2e_send F3
e2e_wait_for "Sent Reports - everyone's"
e2e_wait_for "Stock Count"
e2e_expect_eq "$(kx_cells 8 33 11)" "Stock Count" "the newest send first"
e2e_expect_eq "$(kx_cells 10 33 13)" "Annual Budget" "the oldest last"
e2e_expect_eq "$(kx_cells 10 67 8)" "status 2" "how it ended"
# The failure in its own colour: red on grey.
case "$(e2e_row_colours 10)" in *"31m"*) ;; *) e2e_fail "the failed send is not red: $(e2e_row_colours 10)" ;; esac
e2e_send Down Down Enter
e2e_wait_for "One Send in Full"
e2e_wait_for "ended with status 2"
if e2e_shows "rpt/STOCK.DEF"; then e2e_fail "the entry in full shows another send"; fi
e2e_wait_for "/srv/reports/BUDGET.DEF"
e2e_send x
e2e_wait_gone "One Send in Full"
e2e_send Escape
e2e_wait_for "Report will print to  Printer"
e2e_send Escape
kx_wait_menu
kx_quit_with Escape

# The same log from a script, and read back.
(cd "$E2E_DIR" && PATH="$KX_PATH" KX_VOPL_LOG="$KX_VOPL_LOG" "$E2E_BIN/kxsend" --device LPT1 "stock count") ||
  e2e_fail "kxsend failed"
csv=$(cd "$E2E_DIR" && "$E2E_BIN/kxdata" log --csv)
e2e_expect_eq "$(printf '%s\n' "$csv" | sed -n 2p | cut -d, -f7,9,16,17)" "kxsend,Stock Count,exit,0" "kxsend's entry"
e2e_expect_eq "$(printf '%s\n' "$csv" | wc -l)" "5" "four entries and the header"
echo "PASS send_log ($E2E_TERM)"
