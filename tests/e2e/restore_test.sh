# The terminal given back whatever way KX Shell ends: quitting after a report has run, a halt, and
# each stop signal (any signal that would end it) on the menu, in a form with its cursor showing,
# while the report runner runs and while a halt message waits for its key. Nothing typed but not
# saved reaches the catalogue.
. "$(dirname "$0")/kxshell_lib.sh"
kx_init "$1"

kx_start
kx_wait_menu
kx_quit_with Escape
kx_devices add LPT1 Printer 1
kx_sql REPORTS.DAT "INSERT INTO REPORTS (DESCR, RPT_PATH, RPT_DEF, DAT_PATH, DATA_DEF, RPTIN)
  VALUES ('Stock', '/r/', 'S.DEF', '/d/', 'D.DEF', 1)"
catalogue() { kx_sql REPORTS.DAT "SELECT POSITION, DESCR, RPTIN FROM REPORTS ORDER BY POSITION"; }
kept=$(catalogue)

# to_send_list: from the menu to the send-reports list, the device picked.
to_send_list() {
  e2e_send Enter
  e2e_wait_for "Report Device"
  e2e_send Enter
  kx_wait_highlight " Stock"
}

# A runner that waits until the test lets it go, so a signal can land while it runs.
cat >"$KX_AUX/bin/vopl" <<EOF
#!/bin/sh
echo RUNNER-RUNNING
echo "\$*" >>"$KX_AUX/runs"
while [ ! -e "$KX_AUX/go" ]; do sleep 0.05; done
EOF
chmod +x "$KX_AUX/bin/vopl"

# --- quitting after a report has run: the terminal was handed to the runner and taken back
touch "$KX_AUX/go"
kx_start
kx_wait_menu
to_send_list
e2e_send F4
e2e_poll "the runner to have run" test -s "$KX_AUX/runs"
e2e_wait_gone "Please Wait"
kx_wait_highlight " Stock"
e2e_send Escape
kx_wait_menu
kx_quit_with Escape
rm -f "$KX_AUX/go" "$KX_AUX/runs"

# --- each stop signal, on the menu and in a form halfway through typing
for sig in TERM HUP INT QUIT PIPE USR1; do
  status=$((128 + $(kill -l "$sig")))

  kx_start
  kx_wait_menu
  e2e_signal "$sig"
  kx_expect_clean_exit "$status"

  kx_start
  kx_wait_menu
  e2e_send Down Down
  kx_wait_highlight "3. Report Definitions"
  e2e_send Enter
  kx_wait_highlight " Stock"
  e2e_send IC
  e2e_wait_for "Record will be Added"
  e2e_type "Not saved"
  e2e_wait_for "Not saved"
  e2e_expect_eq "$(e2e_pane '#{cursor_flag}')" 1 "cursor shown in the form"
  e2e_signal "$sig"
  kx_expect_clean_exit "$status"
  e2e_expect_eq "$(catalogue)" "$kept" "the catalogue after SIG$sig in the form"
done

# --- a signal while the runner runs: the program ends once the runner has
kx_start
kx_wait_menu
to_send_list
e2e_send F4
e2e_poll "the runner to start" test -s "$KX_AUX/runs"
e2e_wait_for "Please Wait . . . . Report is Running"
e2e_signal TERM
touch "$KX_AUX/go"
kx_expect_clean_exit $((128 + $(kill -l TERM)))
rm -f "$KX_AUX/go"

# --- a signal while a halt message waits for its key: the halt ends the program as it would
kx_sql REPORTS.DAT "DROP TABLE INSTRUCT"
kx_start
e2e_wait_for "Press any key"
e2e_signal HUP
e2e_wait_exit
e2e_expect_eq "$E2E_STATUS" 1 "exit status of a halt stopped by SIGHUP"
e2e_check_restored
e2e_expect_eq "$(cat "$KX_STDERR")" "Cannot Open Memo File for $(printf '%-64s' REPORTS.DAT)Memo table missing" \
  "halt message on standard error"
echo "PASS restore ($E2E_TERM)"
