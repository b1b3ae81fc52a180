# Two KX Shells on one catalogue, the SQLite files of one directory ($2 = files) or a database on a
# server of the test's own ($2 = server): what one adds the other shows after its next page, and
# when both change one record the second is refused and then saves both changes. On the server,
# one started with --database and one with KX_DATABASE, and the server stopped under a form and a
# list: the save waits with row 25 saying so and lands once the server is back, the list reads on;
# stopped again, Ctrl+C gives the wait up and the halt has the server's words whole on standard
# error, the terminal given back.
. "$(dirname "$0")/kxshell_lib.sh"
kx_init "$1"
store=${2:?usage: two_users_test.sh BIN_DIR files|server}

args=()
if [ "$store" = server ]; then
  server_script=$(cd "$(dirname "$0")/../../scripts" && pwd)/pg-test-server
  # Short, for the socket, and where the server's user may enter.
  pg_dir=$(mktemp -u "${TMPDIR:-/tmp}/kxpg-e2e.XXXXXX")
  trap 'bash "$server_script" stop "$pg_dir"; e2e_cleanup' EXIT
  conninfo=$(bash "$server_script" start "$pg_dir")
  args=(--database "$conninfo")
  kx_catalogue() { psql -X -A -t -q "$conninfo options=-csearch_path=kxshell" -c "$1"; }
  kx_devices --database "$conninfo" add LPT1 "Laser printer" 1
else
  kx_catalogue() { kx_sql REPORTS.DAT "$1"; }
  kx_devices add LPT1 "Laser printer" 1
fi

open_definitions() {
  kx_wait_menu
  e2e_send Down Down
  kx_wait_highlight "3. Report Definitions"
  e2e_send Enter
}

# The first: on an empty catalogue the form for the first report opens at once.
kx_start "${args[@]}"
open_definitions
e2e_wait_for "Instruction Number:     1"
e2e_type "Monthly Sales"
e2e_send F10
kx_wait_highlight " Monthly Sales"

# The second, on the same catalogue, sees it.
e2e_use second
if [ "$store" = server ]; then KX_DATABASE=$conninfo kx_start; else kx_start; fi
open_definitions
e2e_wait_for "Report Definitions List"
kx_wait_highlight " Monthly Sales"

# The first adds one more; the second shows it with its next page.
e2e_use kx
e2e_send IC
e2e_wait_for "Instruction Number:     2"
e2e_type "Annual Budget"
e2e_send F10
kx_wait_highlight " Annual Budget"
e2e_use second
e2e_expect_eq "$(e2e_row 8)" "$(kx_list_row "Monthly Sales" 1)" "the second's page before it is built again"
e2e_send C-PageUp
e2e_poll "the second's page with the new report" e2e_row_is 8 "$(kx_list_row "Annual Budget" 2)"
e2e_expect_eq "$(e2e_row 9)" "$(kx_list_row "Monthly Sales" 1)" "row 9"
e2e_expect_eq "$(kx_catalogue "SELECT count(*) FROM reports")" 2 "reports in the catalogue"
if [ "$store" = server ]; then
  e2e_expect_eq "$(kx_catalogue "SELECT port FROM rozodi")" LPT1 "the device kxdevices --database put in"
fi

# Both change Monthly Sales: the first saves; the second is refused, its form showing the first's
# description beside its own path, and its next save keeps both.
e2e_send Down
kx_wait_highlight " Monthly Sales"
e2e_send Enter
e2e_wait_for "Record will be Changed"
e2e_use kx
e2e_send Down
kx_wait_highlight " Monthly Sales"
e2e_send Enter
e2e_wait_for "Record will be Changed"
e2e_type "Big "
e2e_send F10
kx_wait_highlight " Big Monthly Sales"
e2e_use second
e2e_send Tab
e2e_type "/theirs/"
e2e_send F10
e2e_wait_for "Changed by someone else"
e2e_expect_eq "$(kx_cells 12 14 20)" "Big Monthly Sales   " "the description on the second's form"
e2e_expect_eq "$(kx_catalogue "SELECT descr, rpt_path FROM reports WHERE rptin = 1")" "Big Monthly Sales|" \
  "the record after the refused save"
e2e_send F10
kx_wait_highlight " Big Monthly Sales"
e2e_expect_eq "$(kx_catalogue "SELECT descr, rpt_path FROM reports WHERE rptin = 1")" "Big Monthly Sales|/theirs/" \
  "the record after the second save"

if [ "$store" = server ]; then
  server_line="The server is not answering - trying again (Ctrl+C gives up)"
  # The server goes while the first types a change and the second shows its list, and comes back:
  # nothing typed is lost, the save lands, the list reads on.
  e2e_use kx
  e2e_send Enter
  e2e_wait_for "Record will be Changed"
  e2e_type "X"
  bash "$server_script" down "$pg_dir"
  e2e_send F10
  e2e_wait_for "$server_line"
  bash "$server_script" start "$pg_dir" >/dev/null
  kx_wait_highlight " XBig Monthly Sales"
  e2e_expect_eq "$(kx_catalogue "SELECT descr FROM reports WHERE rptin = 1")" "XBig Monthly Sales" \
    "the save made once the server was back"
  e2e_use second
  e2e_send C-PageUp
  e2e_poll "the second's page after the server came back" e2e_row_is 9 "$(kx_list_row "XBig Monthly Sales" 1)"

  # Gone for good: Ctrl+C gives the wait up, and the halt gives the terminal back.
  e2e_use kx
  e2e_send Enter
  e2e_wait_for "Record will be Changed"
  bash "$server_script" down "$pg_dir"
  e2e_send F10
  e2e_wait_for "$server_line"
  e2e_send C-c
  e2e_wait_for "'Error: "
  e2e_send Enter
  e2e_wait_exit
  e2e_expect_eq "$E2E_STATUS" 1 "exit status after the halt"
  e2e_check_restored
  e2e_expect_eq "$(sed -n 1p "$(kx_stderr)" | cut -c1-58)" \
    "Error: terminating connection due to administrator command" "the server's words whole on standard error"

  e2e_use second
  e2e_send C-End
  e2e_wait_for "$server_line"
  e2e_send C-c
  e2e_wait_for "'Cannot Read REPORTS.DAT"
  e2e_send Enter
  e2e_wait_exit
  e2e_expect_eq "$E2E_STATUS" 1 "exit status after the halt"
  e2e_check_restored
  # The file's name, and where the server keeps it.
  case $(cat "$(kx_stderr)") in
    "Cannot Read $(printf '%-64s' REPORTS.DAT) - Error: terminating connection due to administrator command (table kxshell.reports, database "*" on $pg_dir"*")") ;;
    *) e2e_fail "halt message on standard error: $(cat "$(kx_stderr)")" ;;
  esac
else
  # Both change the description: the second's refused save shows the first's, Ctrl+R puts its own
  # in again, and the save writes what the form shows.
  e2e_use second
  e2e_send Enter
  e2e_wait_for "Record will be Changed"
  e2e_use kx
  e2e_send Enter
  e2e_wait_for "Record will be Changed"
  e2e_type "A "
  e2e_send F10
  kx_wait_highlight " A Big Monthly Sales"
  e2e_use second
  e2e_type "B "
  e2e_send F10
  e2e_wait_for "Theirs shown: Ctrl+R for yours"
  e2e_expect_eq "$(kx_cells 12 14 20)" "A Big Monthly Sales " "their description on the second's form"
  e2e_send C-r
  e2e_wait_for "Yours shown: Ctrl+R for theirs"
  e2e_expect_eq "$(kx_cells 12 14 20)" "B Big Monthly Sales " "its own description back"
  e2e_send F10
  kx_wait_highlight " B Big Monthly Sales"
  e2e_expect_eq "$(kx_catalogue "SELECT descr, rpt_path FROM reports WHERE rptin = 1")" "B Big Monthly Sales|/theirs/" \
    "the record as the second's form showed it"
  for pane in second kx; do
    e2e_use $pane
    e2e_send Escape
    kx_wait_menu
    kx_quit_with Escape
  done
fi
