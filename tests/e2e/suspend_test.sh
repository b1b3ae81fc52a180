# Ctrl+Z at a shell's prompt: KX Shell gives the terminal back as at exit, the shell says the job
# stopped, and fg brings the screen back as it was, a form with its typing and its cursor included;
# kill -TSTP does the same. While a report runs, Ctrl+Z stops the runner and KX Shell as one job,
# and fg lets both go on. Where no shell could bring it back, Ctrl+Z does nothing but ring.
. "$(dirname "$0")/kxshell_lib.sh"
kx_init "$1"

kx_one_report
# A runner that goes on once the test says so.
printf '#!/bin/sh\necho $$ >"%s/runner.pid"\nwhile [ ! -e "%s/go" ]; do sleep 0.05; done\n' \
  "$KX_AUX" "$KX_AUX" >"$KX_AUX/bin/vopl"

# An interactive bash, with job control, in the pane.
e2e_start env PATH="$KX_PATH" PS1='kx$ ' bash --norc --noprofile -i
e2e_wait_for 'kx$'
shell() {
  e2e_type "$1"
  e2e_send Enter
}
stopped() { [ "$(e2e_capture | grep -c 'Stopped')" -ge "$1" ]; }
# The terminal as the shell has it while KX Shell is stopped: as at exit.
expect_given_back() {
  e2e_expect_eq "$(e2e_pane '#{alternate_on} #{cursor_flag} #{mouse_any_flag}')" "0 1 0" \
    "alternate screen, cursor and mouse while stopped"
  rm -f "$KX_AUX/stty.stopped"
  shell "stty -a >.kx/stty.stopped"
  e2e_poll "the modes while stopped" test -s "$KX_AUX/stty.stopped"
  e2e_expect_eq "$(sed 1d "$KX_AUX/stty.stopped")" "$(sed 1d "$KX_AUX/stty.shell")" "terminal modes while stopped"
}
shell "stty -a >.kx/stty.shell; $E2E_BIN/kxshell 2>.kx/stderr"
kx_wait_menu

# --- Ctrl+Z in a form with text typed, and fg
e2e_send 3
e2e_wait_for "DEL to Delete"
e2e_send Enter
e2e_wait_for "Record will be Changed"
e2e_send End
e2e_type " and more"
e2e_wait_for "Stock and more"
before=$(e2e_capture_colours)
cursor=$(e2e_pane '#{cursor_flag} #{cursor_x},#{cursor_y}')
e2e_send C-z
e2e_poll "the shell to say the job stopped" stopped 1
expect_given_back
same_screen() { [ "$(e2e_capture_colours)" = "$before" ]; }
shell fg
e2e_poll "the screen as it was before Ctrl+Z" same_screen
e2e_expect_eq "$(e2e_pane '#{cursor_flag} #{cursor_x},#{cursor_y}')" "$cursor" "the cursor after fg"
e2e_type "!"
e2e_send F10
e2e_wait_gone "Record will be Changed"
e2e_expect_eq "$(kx_sql REPORTS.DAT 'SELECT DESCR FROM REPORTS')" "Stock and more!" "the description saved"

# --- kill -TSTP from outside: the same
kx_pid=$(ps -o pid= --ppid "$(cat "$(e2e_meta)/pid")" | tr -d ' ')
before=$(e2e_capture_colours)
kill -TSTP "$kx_pid"
e2e_poll "the shell to say the job stopped" stopped 2
expect_given_back
shell fg
e2e_poll "the list as it was before SIGTSTP" same_screen

# --- Ctrl+Z while a report runs: the runner and KX Shell stop together, and go on together
e2e_send Escape
kx_wait_menu
e2e_send 1
e2e_wait_for "Report Device"
e2e_send Enter
kx_wait_highlight " Stock and more!"
e2e_send F4
e2e_poll "the runner to start" test -s "$KX_AUX/runner.pid"
e2e_send C-z
# The shell says so over the launch screen, which stays in view.
e2e_poll "the shell to say the job stopped" stopped 1
state() { ps -o stat= -p "$1" | cut -c1; }
both_stopped() { [ "$(state "$kx_pid") $(state "$(cat "$KX_AUX/runner.pid")")" = "T T" ]; }
e2e_poll "KX Shell and the runner to be stopped" both_stopped
shell fg
touch "$KX_AUX/go"
kx_wait_highlight " Stock and more!"
e2e_not_shows "press any key" || e2e_fail "the runner was taken for stopped"
e2e_send Escape
kx_wait_menu
e2e_send Escape
e2e_wait_for 'kx$'
shell 'echo "ended $?"'
e2e_wait_for "ended 0"
if [ -s "$KX_AUX/stderr" ]; then e2e_fail "standard error: $(cat "$KX_AUX/stderr")"; fi

# --- no shell to come back to (the program leads its session's process group): only the bell
kx_start
kx_wait_menu
e2e_send C-z Down
kx_wait_highlight "2. Report Instructions"
e2e_expect_eq "$(e2e_pane '#{alternate_on}')" 1 "the alternate screen after Ctrl+Z"
kx_quit_with Escape
echo "PASS suspend ($E2E_TERM)"
