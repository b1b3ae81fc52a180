# KX Shell itself under tmux, on top of lib.sh: the program in a fresh directory with the
# recording stand-in for the report runner on PATH, its standard error kept in a file.
#
#   . "$(dirname "$0")/kxshell_lib.sh"
#   kx_init "$1"
#   kx_start; kx_wait_menu
#   kx_quit_with Escape
. "$(dirname "$0")/lib.sh"

kx_init() {
  e2e_init "$1"
  # Beside the data files but out of their way: the runner, its log, KX Shell's standard error.
  KX_AUX=$E2E_DIR/.kx
  mkdir -p "$KX_AUX/bin"
  cp "$(dirname "$0")/../fixtures/vopl-recorder" "$KX_AUX/bin/vopl"
  chmod +x "$KX_AUX/bin/vopl"
  KX_VOPL_LOG=$KX_AUX/vopl.log
  KX_STDERR=$KX_AUX/stderr
  KX_PATH=$KX_AUX/bin:$PATH
}

# kx_start [ARGS...]: kxshell in E2E_DIR with the arguments, with the stand-in runner on PATH (set
# KX_PATH to change that) and KX_DATABASE as the test has it.
kx_start() {
  rm -f "$(kx_stderr)"
  e2e_start env PATH="$KX_PATH" KX_VOPL_LOG="$KX_VOPL_LOG" KX_DATABASE="${KX_DATABASE:-}" \
    sh -c 'err=$1; shift; exec "$0" "$@" 2>"$err"' "$E2E_BIN/kxshell" "$(kx_stderr)" "$@"
}
# The standard error of the pane's kxshell: KX_STDERR for the first pane.
kx_stderr() { if [ "$E2E_PANE" = kx ]; then echo "$KX_STDERR"; else echo "$KX_STDERR-$E2E_PANE"; fi; }

# kx_devices ARGS...: the administrator's tool, run in E2E_DIR.
kx_devices() { (cd "$E2E_DIR" && "$E2E_BIN/kxdevices" "$@" >/dev/null); }

# kx_sql FILE SQL: sqlite3 on a data file of E2E_DIR, one value a line.
kx_sql() { sqlite3 -batch -noheader "$E2E_DIR/$1" "$2"; }

kx_wait_menu() { e2e_wait_for "X. Quit KX Shell"; }

# kx_one_report: the device LPT1 and one report, "Stock", in files that a first start made.
kx_one_report() {
  kx_devices add LPT1 Printer 1
  kx_start
  kx_wait_menu
  kx_quit_with Escape
  kx_sql REPORTS.DAT "INSERT INTO REPORTS (DESCR, RPT_PATH, RPT_DEF, DAT_PATH, DATA_DEF, RPTIN)
    VALUES ('Stock', '/r/', 'S.DEF', '/d/', 'D.DEF', 1)"
}

# kx_wait_highlight TEXT: waits until the highlight (bright white on blue) starts with the text:
# a menu item ("1. SEND Reports List"), or a list row with the bar's blank (" Monthly Sales").
kx_highlighted() { e2e_capture_colours | grep -qF -- "44m$1"; }
kx_wait_highlight() { e2e_poll "the highlight on \"$1\"" kx_highlighted "$1"; }

# kx_expect_clean_exit STATUS: the program has ended with the status, left the terminal as it
# found it, and wrote nothing on standard error (a sanitizer's report would land there).
kx_expect_clean_exit() {
  e2e_wait_exit
  e2e_expect_eq "$E2E_STATUS" "$1" "exit status"
  e2e_check_restored
  if [ -s "$(kx_stderr)" ]; then e2e_fail "standard error: $(cat "$(kx_stderr)")"; fi
}

# kx_quit_with KEY...: on the main menu, the keys end the program cleanly.
kx_quit_with() {
  e2e_send "$@"
  kx_expect_clean_exit 0
}

# kx_cells ROW COLUMN WIDTH: what the pane shows there (columns count characters, from 1).
kx_cells() {
  local LC_ALL=C.UTF-8 line
  line=$(e2e_row "$1")
  printf '%s' "${line:$(($2 - 1)):$3}"
}

# kx_list_row DESCRIPTION NUMBER: a whole row of a list of reports as the screen shows it.
kx_list_row() { printf '   ║      %-58s        ║   ' "$(printf ' %-50s %5s' "$1" "$2")"; }
