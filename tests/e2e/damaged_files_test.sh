# Damaged data files at start-up: dropped keys are rebuilt and the program goes on; a file that
# cannot be repaired stops it with its message, status 1 and the terminal given back.
. "$(dirname "$0")/kxshell_lib.sh"
kx_init "$1"

kx_start
kx_wait_menu
kx_quit_with Escape
kx_sql REPORTS.DAT "INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('Stock', 1);
  INSERT INTO INSTRUCT (POSITION, MEMO) VALUES (1, 'Count twice.')"
kx_devices add LPT1 Printer 1
good_reports=$(kx_sql REPORTS.DAT "SELECT sql FROM sqlite_schema WHERE type = 'index' ORDER BY name")
good_rozodi=$(kx_sql ROZODI.DAT "SELECT sql FROM sqlite_schema WHERE type = 'index' ORDER BY name")

# --- keys dropped in both files: rebuilt, nothing else touched
kx_sql REPORTS.DAT "DROP INDEX BY_DESCR"
kx_sql ROZODI.DAT "DROP INDEX BY_PORTU"
kx_start
kx_wait_menu
kx_quit_with Escape
e2e_expect_eq "$(kx_sql REPORTS.DAT "SELECT sql FROM sqlite_schema WHERE type = 'index' ORDER BY name")" \
  "$good_reports" "keys of REPORTS.DAT"
e2e_expect_eq "$(kx_sql ROZODI.DAT "SELECT sql FROM sqlite_schema WHERE type = 'index' ORDER BY name")" \
  "$good_rozodi" "keys of ROZODI.DAT"
e2e_expect_eq "$(kx_sql REPORTS.DAT "SELECT DESCR, RPTIN, MEMO FROM REPORTS JOIN INSTRUCT USING (POSITION)")" \
  "Stock|1|Count twice." "the report kept"
e2e_expect_eq "$(kx_sql ROZODI.DAT "SELECT PORT, PORTDES FROM ROZODI")" "LPT1|Printer" "the device kept"

# --- files that stop the program. The halt shows its message in quotes, 76 characters a row
# from row 10, waits for a key, then says it again on standard error.
name=$(printf '%-64s' REPORTS.DAT)
expect_halt() {  # expect_halt MESSAGE
  quoted="'$1'"
  e2e_wait_for "Press any key"
  shown="$(kx_cells 10 3 76)$(kx_cells 11 3 76)"
  e2e_expect_eq "$(printf '%s' "$shown" | sed 's/ *$//')" "$quoted" "halt message on the screen"
  e2e_send Enter
  e2e_wait_exit
  e2e_expect_eq "$E2E_STATUS" 1 "exit status after the halt"
  e2e_check_restored
  e2e_expect_eq "$(cat "$KX_STDERR")" "$1" "halt message on standard error"
}

kx_sql REPORTS.DAT "DROP TABLE INSTRUCT"
kx_start
expect_halt "Cannot Open Memo File for ${name}Memo table missing"
e2e_expect_eq "$(kx_sql REPORTS.DAT "SELECT count(*) FROM sqlite_schema WHERE name = 'INSTRUCT'")" 0 \
  "memo table not made again"

printf 'not a database, only text that is long enough to be read\n' >"$E2E_DIR/REPORTS.DAT"
kx_start
expect_halt "Cannot Open ${name} - Error: file is not a database"
e2e_expect_eq "$(head -c 14 "$E2E_DIR/REPORTS.DAT")" "not a database" "the file left as it was"
echo "PASS damaged files ($E2E_TERM)"
