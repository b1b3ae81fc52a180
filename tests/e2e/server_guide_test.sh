# The server guide followed word for word: every block of docs/server.md marked "<!-- step -->"
# is run in its order, as an administrator would type it, against a private server of the test's
# own (a socket, no TCP, no passwords: the network, TLS and \password are the guide's to show).
# Then what the roles may do is what the guide says, and a second init changes nothing.
set -eu
bin=$(cd "${1:?usage: server_guide_test.sh BIN_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
guide="$here/../../docs/server.md"
server_script="$here/../../scripts/pg-test-server"

pg_dir=$(mktemp -u "${TMPDIR:-/tmp}/kxpg-guide.XXXXXX")
work=$(mktemp -d "${TMPDIR:-/tmp}/kx-guide.XXXXXX")
trap 'bash "$server_script" stop "$pg_dir"; rm -rf "$work"' EXIT
superuser=$(bash "$server_script" start "$pg_dir")
# The guide's $SERVER: the server's socket folder, as on its own machine.
export SERVER="host=$pg_dir/socket port=5432"
export PATH="$bin:$PATH"
unset KX_DATABASE

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The steps: each marked block, its kind, in order. A block's lines go to a file of their own.
steps=$(awk -v dir="$work" '
  /^<!-- step: (superuser|shell) -->$/ { kind = $3; want = 1; next }
  want && /^```/ { want = 0; inside = 1; n++; file = dir "/step" n "." kind; print file; next }
  inside && /^```$/ { inside = 0; next }
  inside { print > file }
' "$guide")
[ -n "$steps" ] || fail "no steps in the guide"

# The directory the administrator works in holds a catalogue of files to move.
mkdir "$work/reports"
cd "$work/reports"
printf '%s\n' 'FILE,POSITION,DESCR,RPTIN,INSTRUCT,PORT,PORTDES,PORTORD' \
  'REPORTS,1,Monthly Sales,1,"Print on\nthe blue paper",,,' 'REPORTS,2,Stock on Hand,2,,,,' \
  'ROZODI,1,,,,LPT1,Laser printer,1' >"$work/seed.csv"
kxdata import . "$work/seed.csv" >/dev/null

for step in $steps; do
  echo "--- $(basename "$step")"
  case $step in
    *.superuser) psql -X -q -v ON_ERROR_STOP=1 "$superuser" -f "$step" || fail "the guide's step $(basename "$step")" ;;
    *.shell) bash -eu "$step" || fail "the guide's step $(basename "$step"): $(cat "$step")" ;;
  esac
done

db="$SERVER dbname=reports"
# The catalogue is the owner's, whoever connected, and the restore kept it so.
owners=$(psql -X -qAt "$db user=kxowner" -c \
  "SELECT string_agg(DISTINCT tableowner, ',') FROM pg_tables WHERE schemaname = 'kxshell'")
[ "$owners" = kxowner ] || fail "the tables belong to '$owners'"
# An editor changes the catalogue; a sender may read it and change nothing.
kxdevices --database "$db user=anna" add LPT2 "Second floor" 2 >/dev/null || fail "anna cannot add a device"
out=$(kxdevices --database "$db user=ben" list) || fail "ben cannot read the devices"
case $out in *"LPT2           Second floor"*) ;; *) fail "ben sees: $out" ;; esac
if kxdevices --database "$db user=ben" add LPT3 "Third" 3 2>"$work/err"; then fail "ben could add a device"; fi
grep -q "permission denied for table rozodi" "$work/err" || fail "ben was told: $(cat "$work/err")"
kxdata export "$db user=ben" --csv | grep -q '^REPORTS,1,Monthly Sales,' || fail "ben cannot export"
# Run again, init finds everything right and the check too.
kxdata init "$db user=kxowner" >/dev/null || fail "a second init"
kxdata check "$db user=kxowner" >"$work/check" || fail "the check after: $(cat "$work/check")"
echo "PASS the server guide, word for word"
