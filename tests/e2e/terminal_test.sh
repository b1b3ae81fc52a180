# KX Shell on terminals that are not 80 x 25, and the input that no key sends: behind the size
# notice no key acts and Ctrl+C ends the program; at 80 x 24 every screen can be used; the mouse
# chooses, highlights and moves between fields; escape sequences never reach a record; a terminal
# that goes away ends the program with nothing written.
. "$(dirname "$0")/kxshell_lib.sh"
kx_init "$1"

esc=$(printf '\033')
cp "$(dirname "$0")/../../help/RAZ.HLP" "$E2E_DIR/"
kx_devices add LPT1 Printer 1
kx_start
kx_wait_menu
kx_quit_with Escape
kx_sql REPORTS.DAT "INSERT INTO REPORTS (DESCR, RPT_PATH, RPT_DEF, DAT_PATH, DATA_DEF, RPTIN) VALUES
  ('Monthly Sales', '/srv/reports/', 'SALES.DEF', '/srv/data/', 'CUST.DEF', 1),
  ('Annual Budget', '/srv/reports/', 'BUDGET.DEF', '/srv/data/', 'LEDGER.DEF', 2)"
catalogue() { kx_sql REPORTS.DAT "SELECT * FROM REPORTS ORDER BY POSITION; SELECT * FROM INSTRUCT"; }
kept=$(catalogue)
resize() { e2e_tmux resize-window -t kx -x "$1" -y "$2"; }

# --- behind the size notice: the keys that deleted and added reports nobody could see, and Esc
for size in "70 20" "79 24"; do
  set -- $size
  kx_start
  kx_wait_menu
  resize "$1" "$2"
  e2e_wait_for "This one is $1 x $2."
  e2e_wait_for "Make it larger, or press Ctrl+C to quit."
  e2e_send 3 DC Enter 3 IC
  e2e_type "Typed blind"
  e2e_send F10 Escape
  # Once the notice has followed one more resize, the keys before it have been read.
  resize "$(($1 - 1))" "$2"
  e2e_wait_for "This one is $(($1 - 1)) x $2."
  resize 80 25
  kx_wait_highlight "1. SEND Reports List"
  e2e_expect_eq "$(catalogue)" "$kept" "the catalogue after keys behind the notice at $1 x $2"
  resize "$1" "$2"
  e2e_wait_for "This one is $1 x $2."
  e2e_send C-c
  kx_expect_clean_exit 130
  e2e_expect_eq "$(catalogue)" "$kept" "the catalogue after Ctrl+C behind the notice"
  resize 80 25
done

# --- 80 x 24: each screen keeps what the user works on in view
kx_start
kx_wait_menu
resize 80 24
e2e_wait_row 24 "                 ║             ENTER to Select               ║                  "
kx_wait_highlight "1. SEND Reports List"
e2e_send F1
e2e_wait_for "Esc to return"
e2e_send Escape
e2e_wait_gone "Esc to return"
e2e_send Enter
e2e_wait_for "Report Device"
kx_wait_highlight " Printer"
e2e_send Enter
e2e_wait_for "Report will print to  Printer"
kx_wait_highlight " Annual Budget"
e2e_send F4
e2e_poll "the runner to have run" test -s "$KX_VOPL_LOG"
kx_wait_highlight " Annual Budget"
e2e_send Escape
kx_wait_menu
e2e_send 3
e2e_wait_for "DEL to Delete"
kx_wait_highlight " Annual Budget"
e2e_send Down Enter
e2e_wait_for "Record will be Changed"
e2e_expect_eq "$(e2e_pane '#{cursor_flag} #{cursor_y},#{cursor_x}')" "1 11,13" "the cursor on Description"
e2e_send Escape
e2e_wait_for "DEL to Delete"
e2e_send Escape
kx_wait_menu
e2e_send 2
e2e_wait_for "Report Instructions List"
kx_wait_highlight " Annual Budget"
e2e_send Enter
e2e_wait_for "Instructions:"
e2e_send Tab
for line in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17; do e2e_type "line $line"; e2e_send Enter; done
e2e_type "the last row"
# The box's 18th line is row 24: the view stays on rows 1-24, the cursor in it.
e2e_wait_for "the last row"
e2e_expect_eq "$(e2e_pane '#{cursor_y},#{cursor_x}')" "23,22" "the cursor on the box's last line"
e2e_send C-c
e2e_wait_for "Report Instructions List"
e2e_send Escape
kx_wait_menu
kx_quit_with Escape
e2e_expect_eq "$(catalogue)" "$kept" "the catalogue after the screens at 80 x 24"
resize 80 25

# --- the mouse: a click chooses a menu item, a double click opens a row's form, a click moves to
# another field; what terminals send on their own never reaches the record
kx_start
kx_wait_menu
e2e_expect_eq "$(e2e_pane '#{mouse_standard_flag} #{mouse_sgr_flag}')" "1 1" "mouse reports asked for"
e2e_type "$esc[<0;30;16M$esc[<0;30;16m"
e2e_wait_for "Report Definitions List"
kx_wait_highlight " Annual Budget"
e2e_type "$esc[<0;12;9M$esc[<0;12;9m"
kx_wait_highlight " Monthly Sales"
e2e_type "$esc[<0;12;9M$esc[<0;12;9m$esc[<0;12;9M$esc[<0;12;9m"
e2e_wait_for "Record will be Changed"
e2e_type "$esc[M !!$esc[M#!!$esc[$(printf '%0100d' 1)m$(printf '\302\233')31m$esc]0;title$(printf '\007')"
e2e_type "$esc[<0;30;15M$esc[<0;30;15m"
e2e_expect_eq "$(e2e_pane '#{cursor_y}')" 14 "the cursor on Report .DEF"
e2e_send End
e2e_type "X"
e2e_send F10
e2e_wait_gone "Record will be Changed"
kx_wait_highlight " Monthly Sales"
e2e_send Escape
kx_wait_menu
kx_quit_with Escape
e2e_expect_eq "$(kx_sql REPORTS.DAT "SELECT DESCR || '|' || RPT_DEF FROM REPORTS WHERE RPTIN = 1")" \
  "Monthly Sales|SALES.DEFX" "the record changed by the mouse's way"

# --- --no-mouse leaves the mouse to the terminal: no reports asked for, none acted on
kx_start --no-mouse
kx_wait_menu
e2e_expect_eq "$(e2e_pane '#{mouse_any_flag}')" 0 "mouse reports with --no-mouse"
e2e_type "$esc[<0;30;16M$esc[<0;30;16m"
e2e_send Down
kx_wait_highlight "2. Report Instructions"
kx_quit_with Escape

# --- a terminal that goes away with no SIGHUP for the program (its window closed while the shell
# ignores HUP): it ends at once and writes nothing
kept=$(catalogue)
e2e_start setsid env PATH="$KX_PATH" KX_VOPL_LOG="$KX_VOPL_LOG" \
  sh -c 'exec "$0" 2>"$1"' "$E2E_BIN/kxshell" "$KX_STDERR"
kx_wait_menu
e2e_send 3
e2e_wait_for "Report Definitions List"
e2e_send IC
e2e_wait_for "Record will be Added"
e2e_type "Not saved"
e2e_wait_for "Not saved"
e2e_hang_up
e2e_expect_eq "$(catalogue)" "$kept" "the catalogue after the terminal went away"
echo "PASS terminal ($E2E_TERM)"
