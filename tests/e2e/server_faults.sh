# The server's faults, tried again and again on real kxshell processes, each fault and screen a
# category, and counted: a server restarted (pg_ctl -m fast) under a typed-into form, under a list
# and under the menu; each KX Shell's backends ended; the network dropped in a namespace of the
# test's own, and the server stopped for seconds, with Ctrl+C giving up; the administrator's
# statement_timeout and lock_timeout while another session holds the row; two users changing one
# report across a restart. All of it straight to the server and once more through a PgBouncer in
# transaction mode. Prints one line a category ("restart under a form, direct: 20 of 20 saved, 0
# lost") and ends with status 1 when any try failed; a failed try shows its pane.
#
#   server_faults.sh BIN_DIR      KX_FAULT_ROUNDS tries of each (default 3),
#                                 KX_FAULT_WAYS which of "direct pooled network" (default all),
#                                 KX_FAULT_ONLY a pattern of the categories to run (default all)
#
# The network drop needs root (a network namespace), ip and nft (scripts/install-deps test);
# without them it is left out, and says so (status 77 when it was all that was asked for).
. "$(dirname "$0")/kxshell_lib.sh"
kx_init "$1"
rounds=${KX_FAULT_ROUNDS:-3}
only=${KX_FAULT_ONLY:-}
ways=" ${KX_FAULT_WAYS:-direct pooled network} "
E2E_TIMEOUT=20
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
server_line="The server is not answering - trying again (Ctrl+C gives up)"
busy_line="REPORTS.DAT is in use by another program - waiting (Ctrl+C gives up)"

# Short, for the socket, and where the server's user may enter.
pg_dir=$(mktemp -u "${TMPDIR:-/tmp}/kxpg-faults.XXXXXX")
pooler_dir=$pg_dir-pooler
net_dir=$pg_dir-net
netns=
finish() {
  e2e_tmux kill-server 2>/dev/null || true
  [ -z "$netns" ] || ip netns exec "$netns" bash "$scripts/pg-test-server" stop "$net_dir" || true
  [ -z "$netns" ] || ip netns delete "$netns" 2>/dev/null || true
  bash "$scripts/pg-test-pooler" stop "$pooler_dir" || true
  bash "$scripts/pg-test-server" stop "$pg_dir" || true
  e2e_cleanup
}
trap finish EXIT
server=$(bash "$scripts/pg-test-server" start "$pg_dir" | sed 's/ dbname=[^ ]*//')
pooler=$(bash "$scripts/pg-test-pooler" start "$pooler_dir" "$pg_dir" | sed 's/ dbname=[^ ]*//')

# The checks go straight to the server, past any timeout an administrator set.
sql_on() { PGOPTIONS="-c statement_timeout=0 -c lock_timeout=0" psql -X -A -t -q -v ON_ERROR_STOP=1 "$1" -c "$2"; }
restart() { bash "$scripts/pg-test-server" restart "$pg_dir"; }
# Every connection of KX Shell's to the database (behind the pooler, the pooler's).
end_backends() {
  sql_on "$server dbname=postgres" "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity
    WHERE datname = '$1' AND pid <> pg_backend_pid() AND backend_type = 'client backend'" >/dev/null
}

# A catalogue of 40 reports in the database $1 of the server $2 ("Report 001" ... numbered 1 ...).
make_catalogue() {
  sql_on "$server dbname=postgres" "CREATE DATABASE $1"
  (cd "$E2E_DIR" && "$E2E_BIN/kxdevices" --database "$2 dbname=$1" add LPT1 Printer 1 >/dev/null)
  start_on "$2 dbname=$1"
  kx_wait_menu
  kx_quit_with Escape
  sql_on "$server dbname=$1" "INSERT INTO kxshell.reports (descr, rpt_path, rpt_def, dat_path, data_def, rptin)
    SELECT 'Report ' || lpad(i::text, 3, '0'), '/r/', 'R.DEF', '/d/', 'D.DEF', i FROM generate_series(1, 40) i"
}
# Every report back as it was made, before each try.
reset_catalogue() {
  sql_on "$1" "UPDATE kxshell.reports SET descr = 'Report ' || lpad(rptin::text, 3, '0'), rpt_path = '/r/'
    WHERE descr <> 'Report ' || lpad(rptin::text, 3, '0') OR rpt_path <> '/r/'"
}
report() { printf 'Report %03d' "$1"; }

# kxshell on the database, in the pane; KX_WRAP runs it inside the network namespace.
start_on() { KX_DATABASE=$1 kx_start_wrapped; }
kx_start_wrapped() {
  rm -f "$(kx_stderr)"
  e2e_start ${KX_WRAP:-} env PATH="$KX_PATH" KX_VOPL_LOG="$KX_VOPL_LOG" KX_DATABASE="$KX_DATABASE" \
    sh -c 'err=$1; shift; exec "$0" "$@" 2>"$err"' "$E2E_BIN/kxshell" "$(kx_stderr)"
}
open_definitions() {
  kx_wait_menu
  e2e_send Down Down
  kx_wait_highlight "3. Report Definitions"
  e2e_send Enter
  e2e_wait_for "Report Definitions List"
}
# The change form of report N: the locator finds it.
open_report() {
  e2e_type "$(report "$1")"
  kx_wait_highlight " $(report "$1")"
  e2e_send Enter
  e2e_wait_for "Record will be Changed"
}
# From a list of the definitions, out of the program, which must end cleanly.
leave() {
  e2e_send Escape
  kx_wait_menu
  kx_quit_with Escape
}
descr_of() { sql_on "$1" "SELECT descr || '|' || rpt_path FROM kxshell.reports WHERE rptin = $2"; }
# wait_saved DATABASE N DESCR|PATH: the try's verdict on the save, "lost" (status 2) when the
# record does not come to hold what was typed.
saved_is() { [ "$(descr_of "$1" "$2")" = "$3" ]; }
wait_saved() {
  local deadline=$(($(date +%s) + E2E_TIMEOUT))
  until saved_is "$@"; do
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "LOST: report $2 holds '$(descr_of "$1" "$2")', typed '$3'" >&2
      e2e_tmux capture-pane -p -t "$E2E_PANE" >&2 || true
      exit 2
    fi
    sleep 0.05
  done
}

# ---- The tries. Each runs in a subshell: a failure ends the try, not the run. $1 is the database
# as KX Shell is given it, $2 the same straight to the server, $3 the round.

# A form typed into, the fault, more typing, F10: the save lands with every character.
try_form() {
  local fault=$1 db=$2 check=$3 n=$(($4 % 40 + 1))
  reset_catalogue "$check"
  start_on "$db"
  open_definitions
  open_report "$n"
  e2e_type "A$4"
  $fault
  e2e_type "B"
  e2e_send F10
  wait_saved "$check" "$n" "A${4}B$(report "$n")|/r/"
  kx_wait_highlight " A${4}B$(report "$n")"
  leave
}
# A list on its second page, the fault, PgDn: the third page, from the same record.
try_list() {
  local fault=$1 db=$2 check=$3
  reset_catalogue "$check"
  start_on "$db"
  open_definitions
  e2e_send PageDown
  e2e_wait_row 8 "$(kx_list_row "$(report 14)" 14)"
  $fault
  e2e_send PageDown
  e2e_wait_row 8 "$(kx_list_row "$(report 27)" 27)"
  e2e_wait_row 20 "$(kx_list_row "$(report 39)" 39)"
  leave
}
# Idle on the menu through the fault, then the list.
try_menu() {
  local fault=$1 db=$2 check=$3
  reset_catalogue "$check"
  start_on "$db"
  kx_wait_menu
  $fault
  open_definitions
  e2e_wait_row 8 "$(kx_list_row "$(report 1)" 1)"
  leave
}
# Two users change one report, one the description and one the path, with a restart between the
# opening and the saves: the second save is refused ("Changed by someone else"), shows the first's,
# and its next F10 keeps both.
try_two_users() {
  local fault=$1 db=$2 check=$3 n=$(($4 % 40 + 1))
  reset_catalogue "$check"
  e2e_use kx
  start_on "$db"
  open_definitions
  open_report "$n"
  e2e_use second
  start_on "$db"
  open_definitions
  open_report "$n"
  $fault
  e2e_type "B"
  e2e_send F10
  wait_saved "$check" "$n" "B$(report "$n")|/r/"
  kx_wait_highlight " B$(report "$n")"
  e2e_use kx
  e2e_send Tab
  e2e_type "/a"
  e2e_send F10
  e2e_wait_for "Changed by someone else"
  saved_is "$check" "$n" "B$(report "$n")|/r/" || e2e_fail "the refused save wrote: $(descr_of "$check" "$n")"
  e2e_poll "the first's description on the refused form" test "$(kx_cells 12 14 20)" = "$(printf '%-20s' "B$(report "$n")")"
  e2e_send F10
  wait_saved "$check" "$n" "B$(report "$n")|/a/r/"
  kx_wait_highlight " B$(report "$n")"
  leave
  e2e_use second
  leave
  e2e_use kx
}
# FOR UPDATE takes RowShareLock on the table: the holder is in.
row_held() {
  [ "$(sql_on "$1" "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation
    WHERE c.relname = 'reports' AND l.mode = 'RowShareLock' AND l.pid <> pg_backend_pid()")" -ge 1 ]
}
# Another session holds the report's row for 3 s while a save comes, under the timeouts set on the
# database: the save waits with row 25 saying so, and lands.
try_held_row() {
  local db=$2 check=$3 n=$(($4 % 40 + 1))
  reset_catalogue "$check"
  start_on "$db"
  open_definitions
  open_report "$n"
  e2e_type "H"
  sql_on "$check" "BEGIN; SELECT 1 FROM kxshell.reports WHERE rptin = $n FOR UPDATE; SELECT pg_sleep(3); COMMIT" \
    >/dev/null &
  local holder=$!
  e2e_poll "the row to be held" row_held "$check"
  e2e_send F10
  e2e_wait_for "$busy_line"
  wait_saved "$check" "$n" "H$(report "$n")|/r/"
  kx_wait_highlight " H$(report "$n")"
  wait "$holder"
  e2e_not_shows "$busy_line" || e2e_fail "row 25 still says the file is busy"
  leave
}
# The server unreachable while a save is under way (the network dropped, or the server stopped):
# row 25 says so after a moment; `back` makes the server reachable again, and the save lands.
try_gone_form() {
  local cut=$1 back=$2 db=$3 check=$4 n=$(($5 % 40 + 1))
  reset_catalogue "$check"
  start_on "$db"
  open_definitions
  open_report "$n"
  e2e_type "N$5"
  $cut
  e2e_send F10
  e2e_wait_for "$server_line"
  e2e_type "T"
  $back
  wait_saved "$check" "$n" "N$5$(report "$n")|/r/"
  e2e_wait_gone "$server_line"
  # The key typed during the wait acts on the list afterwards: T went to the locator.
  e2e_poll "the key typed in the wait, on the locator" e2e_shows "Locate: T"
  leave
}
# The same under a list: PgDn waits, and reads the next page once the server is back.
try_gone_list() {
  local cut=$1 back=$2 db=$3 check=$4
  reset_catalogue "$check"
  start_on "$db"
  open_definitions
  e2e_send PageDown
  e2e_wait_row 8 "$(kx_list_row "$(report 14)" 14)"
  $cut
  e2e_send PageDown
  e2e_wait_for "$server_line"
  $back
  e2e_wait_row 8 "$(kx_list_row "$(report 27)" 27)"
  e2e_wait_gone "$server_line"
  leave
}
# Given up: Ctrl+C in the wait halts with the whole text on standard error, the terminal restored,
# nothing saved.
try_gone_give_up() {
  local cut=$1 back=$2 db=$3 check=$4 n=$(($5 % 40 + 1))
  reset_catalogue "$check"
  start_on "$db"
  open_definitions
  open_report "$n"
  e2e_type "G"
  $cut
  e2e_send F10
  e2e_wait_for "$server_line"
  e2e_send C-c
  e2e_wait_for "'Error: "
  e2e_send Enter
  e2e_wait_exit
  $back
  e2e_expect_eq "$E2E_STATUS" 1 "exit status after the halt"
  e2e_check_restored
  grep -q -e "^Error: The server did not answer" -e "^Error: terminating connection due to administrator command" \
    "$(kx_stderr)" || e2e_fail "the halt's words on standard error: $(cat "$(kx_stderr)")"
  # A request the kernel still held would go out with its next retransmission, seconds later:
  # first every connection of ours gone, then a moment for the server to do what reached it.
  [ -z "$netns" ] || e2e_poll "the given-up connection to be gone" client_gone
  local got i
  for i in $(seq 10); do
    got=$(descr_of "$check" "$n")
    [ "$got" = "$(report "$n")|/r/" ] || e2e_fail "given up, yet report $n holds '$got'"
    sleep 0.1
  done
}
# No socket of a client to the server's port in the namespace but those that are done with.
client_gone() {
  [ -z "$(ip netns exec "$netns" ss -Htn 'dport = :5432' | grep -v TIME-WAIT)" ]
}

# ---- The faults.
fault_restart() { restart; }
fault_end_backends() { end_backends "$fault_db"; }
stop_server() { bash "$scripts/pg-test-server" down "$pg_dir"; }
start_server() { sleep 2 && bash "$scripts/pg-test-server" start "$pg_dir" >/dev/null; }
# Every packet to and from the server's port dropped, in both directions, as a cable pulled.
drop_network() {
  ip netns exec "$netns" nft add table inet kxfaults
  ip netns exec "$netns" nft add chain inet kxfaults input '{ type filter hook input priority 0; }'
  ip netns exec "$netns" nft add rule inet kxfaults input tcp dport 5432 drop
  ip netns exec "$netns" nft add rule inet kxfaults input tcp sport 5432 drop
}
mend_network() { sleep 2 && ip netns exec "$netns" nft delete table inet kxfaults 2>/dev/null || true; }
mend_network_now() { ip netns exec "$netns" nft delete table inet kxfaults 2>/dev/null || true; }

# ---- Counting.
declare -a lines=()
failed=0
# category WHAT OUTCOME TRY ARGS...: KX_FAULT_ROUNDS tries, counted.
category() {
  local what=$1 outcome=$2
  shift 2
  if [ -n "$only" ] && [[ $what != *$only* ]]; then return; fi
  local ok=0 lost=0 other=0 rc
  for ((r = 1; r <= rounds; r++)); do
    rc=0
    ("$@" "$r") >"$E2E_DIR/.try" 2>&1 || rc=$?
    case $rc in
      0) ok=$((ok + 1)) ;;
      2) lost=$((lost + 1)) ;;
      *) other=$((other + 1)) ;;
    esac
    if [ "$rc" -ne 0 ]; then
      echo "--- $what, try $r:" >&2
      cat "$E2E_DIR/.try" >&2
      for err in "$KX_STDERR" "$KX_STDERR-second"; do
        [ ! -s "$err" ] || { echo "--- its standard error:" >&2; cat "$err" >&2; }
      done
      e2e_tmux kill-server 2>/dev/null || true
      [ -z "$netns" ] || mend_network_now
      bash "$scripts/pg-test-server" start "$pg_dir" >/dev/null 2>&1 || true
    fi
  done
  local line="$what: $ok of $rounds $outcome, $lost lost"
  [ "$other" -eq 0 ] || line="$line, $other failed otherwise"
  [ $((lost + other)) -eq 0 ] || failed=1
  echo "$line"
  lines+=("$line")
}

for way in direct pooled; do
  [[ $ways == *" $way "* ]] || continue
  if [ "$way" = direct ]; then at=$server; else at=$pooler; fi
  fault_db=faults_$way
  make_catalogue "$fault_db" "$at"
  db="$at dbname=$fault_db"
  check="$server dbname=$fault_db"
  category "restart under a form, $way" saved try_form fault_restart "$db" "$check"
  category "restart under a list, $way" "read on" try_list fault_restart "$db" "$check"
  category "restart on the menu, $way" "read on" try_menu fault_restart "$db" "$check"
  category "backends ended under a form, $way" saved try_form fault_end_backends "$db" "$check"
  category "backends ended under a list, $way" "read on" try_list fault_end_backends "$db" "$check"
  category "backends ended on the menu, $way" "read on" try_menu fault_end_backends "$db" "$check"
  category "server stopped 2 s under a form, $way" saved try_gone_form stop_server start_server "$db" "$check"
  category "server stopped 2 s under a list, $way" "read on" try_gone_list stop_server start_server "$db" "$check"
  category "server stopped, Ctrl+C, $way" "halted cleanly" try_gone_give_up stop_server start_server "$db" "$check"
  category "two users across a restart, $way" "caught and saved both" try_two_users fault_restart "$db" "$check"

  # The administrator's timeouts, on a database of their own: set there, KX Shell meets them from
  # its first connection on.
  timeouts_db=timeouts_$way
  make_catalogue "$timeouts_db" "$at"
  for setting in statement_timeout=30ms lock_timeout=20ms statement_timeout=30ms,lock_timeout=20ms; do
    sql_on "$server dbname=postgres" "ALTER DATABASE $timeouts_db RESET ALL"
    for one in ${setting//,/ }; do
      sql_on "$server dbname=postgres" "ALTER DATABASE $timeouts_db SET ${one%%=*} = '${one#*=}'"
    done
    category "row held 3 s under $setting, $way" saved try_held_row none "$at dbname=$timeouts_db" \
      "$server dbname=$timeouts_db"
  done
done

# network_namespace: makes the test's own network namespace, with its loopback up and a table of
# nft's allowed in it; fails where that cannot be done (not root, no ip or nft, a container
# without the capability), and leaves nothing behind then.
network_namespace() {
  [ "$(id -u)" -eq 0 ] && command -v nft >/dev/null && command -v ip >/dev/null || return 1
  netns=kxfaults-$$
  if ip netns add "$netns" 2>/dev/null && ip netns exec "$netns" ip link set lo up 2>/dev/null &&
    ip netns exec "$netns" nft add table inet kxprobe 2>/dev/null; then
    ip netns exec "$netns" nft delete table inet kxprobe
    return 0
  fi
  ip netns delete "$netns" 2>/dev/null || true
  netns=
  return 1
}

# The network, dropped in a namespace of the test's own: a server listening on its loopback's TCP,
# KX Shell in there with it, nft dropping the server's packets.
if [[ $ways != *" network "* ]]; then
  :
elif ! network_namespace; then
  line="network drop: left out (needs root, ip and nft, and a kernel that lets them make a namespace)"
  echo "$line"
  lines+=("$line")
  [ "$ways" != " network " ] || exit 77
elif [ -z "$only" ] || [[ "network drop" == *$only* ]]; then
  KX_PG_LISTEN=127.0.0.1 ip netns exec "$netns" bash "$scripts/pg-test-server" start "$net_dir" >/dev/null
  KX_WRAP="ip netns exec $netns"
  net_server="host=127.0.0.1 port=5432 user=$(sed 's/.* user=\([^ ]*\).*/\1/' "$net_dir/conninfo")"
  net_check="$(sed 's/ dbname=[^ ]*//' "$net_dir/conninfo") dbname=faults_net"
  sql_on "$(cat "$net_dir/conninfo")" "CREATE DATABASE faults_net"
  make_catalogue_net() {
    (cd "$E2E_DIR" && "$E2E_BIN/kxdevices" --database "$net_check" add LPT1 Printer 1 >/dev/null)
    start_on "$net_server dbname=faults_net"
    kx_wait_menu
    kx_quit_with Escape
    sql_on "$net_check" "INSERT INTO kxshell.reports (descr, rpt_path, rpt_def, dat_path, data_def, rptin)
      SELECT 'Report ' || lpad(i::text, 3, '0'), '/r/', 'R.DEF', '/d/', 'D.DEF', i FROM generate_series(1, 40) i"
  }
  make_catalogue_net
  db="$net_server dbname=faults_net"
  category "network drop 2 s under a form" saved try_gone_form drop_network mend_network "$db" "$net_check"
  category "network drop 2 s under a list" "read on" try_gone_list drop_network mend_network "$db" "$net_check"
  category "network drop, Ctrl+C" "halted cleanly" try_gone_give_up drop_network mend_network_now "$db" "$net_check"
fi

echo
echo "server faults, $rounds tries each:"
printf '  %s\n' "${lines[@]}"
exit "$failed"
