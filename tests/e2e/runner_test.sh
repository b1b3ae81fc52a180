# The report runner as a user sees it go wrong: one that fails keeps its words in view with a
# status line until a key, one that leaves the terminal in odd modes does not spoil the screens
# after it (nor does one that leaves the alternate screen), and one that stops itself is ended by
# the key that answers it.
. "$(dirname "$0")/kxshell_lib.sh"
kx_init "$1"

kx_one_report

runner() {
  printf '#!/bin/sh\necho $$ >"%s/pid"\n%s\n' "$KX_AUX" "$1" >"$KX_AUX/bin/vopl"
  chmod +x "$KX_AUX/bin/vopl"
}
# centred TEXT: a status line of 80 columns, the odd blank on the right.
centred() {
  pad=$(((80 - ${#1}) / 2))
  printf '%*s%-*s' "$pad" '' $((80 - pad)) "$1"
}
# F4, and the runner seen to have started: until then the list on the screen is the one from
# before it, and what is looked at afterwards would be read off that.
send_to_runner() {
  rm -f "$KX_AUX/pid"
  e2e_send F4
  e2e_poll "the runner to start" test -e "$KX_AUX/pid"
}
back_in_the_list() {
  kx_wait_highlight " Stock"
  e2e_wait_row 25 "   ╚════════════════════════════════════════════════════════════════════════╝   "
  e2e_wait_row 24 "   ║                        Report will print to  Printer                   ║   "
}

kx_start
kx_wait_menu
e2e_send Enter
e2e_wait_for "Report Device"
e2e_send Enter
kx_wait_highlight " Stock"

# --- a runner that fails at once: its message and the status stay until a key
runner 'echo "vopl: cannot open $1"; exit 2'
e2e_send F4
e2e_wait_row 25 "$(centred 'vopl ended with status 2 - press any key')"
e2e_wait_for "vopl: cannot open /r/S.DEF"
e2e_wait_for "Please Wait . . . . Report is Running"
e2e_send x
back_in_the_list

# --- a runner that leaves a scroll region, origin mode, line drawing and mouse reports of every
# motion set; afterwards the mouse reports only KX Shell's own: buttons and the wheel, as SGR
runner "printf '\\033[5;10r\\033[?6h\\033(0\\016\\033[?1003h'"
send_to_runner
back_in_the_list
e2e_expect_eq "$(e2e_pane '#{scroll_region_upper}-#{scroll_region_lower} #{origin_flag} #{mouse_all_flag} #{mouse_standard_flag} #{mouse_sgr_flag}')" \
  "0-24 0 0 1 1" "scroll region, origin mode and mouse after the runner"
e2e_expect_eq "$(e2e_row 1)" "   ╔════════════════════════════════════════════════════════════════════════╗   " "row 1"

# --- a runner that leaves the alternate screen: KX Shell takes it back, and leaves it at exit
runner "printf '\\033[?1049l'; echo on the normal screen"
send_to_runner
back_in_the_list
e2e_expect_eq "$(e2e_pane '#{alternate_on}')" 1 "the alternate screen after the runner"

# --- a runner that stops itself: told, and ended by the key
runner "kill -STOP \$\$; touch '$KX_AUX/went-on'"
e2e_send F4
e2e_wait_row 25 "$(centred 'vopl stopped - press any key to end it')"
e2e_send x
back_in_the_list
pid=$(cat "$KX_AUX/pid")
e2e_poll "the stopped runner to be gone" sh -c "! kill -0 $pid 2>/dev/null"
if [ -e "$KX_AUX/went-on" ]; then e2e_fail "the stopped runner went on"; fi

e2e_send Escape
kx_wait_menu
kx_quit_with Escape
echo "PASS runner ($E2E_TERM)"
