# The command lines of kxshell and kxdevices: --help and --version need no terminal and touch no
# file, anything unknown is refused on standard error with status 2, and --directory DIR works on
# the data files and the help file in DIR.
. "$(dirname "$0")/kxshell_lib.sh"
kx_init "$1"

# run PROGRAM ARGS...: the program in E2E_DIR without a terminal; its output in $out and $err,
# its status in $status.
run() {
  program=$1
  shift
  status=0
  (cd "$E2E_DIR" && "$E2E_BIN/$program" "$@" </dev/null >"$KX_AUX/out" 2>"$KX_AUX/err") || status=$?
  out=$(cat "$KX_AUX/out")
  err=$(cat "$KX_AUX/err")
}
no_file_touched() { e2e_expect_eq "$(ls "$E2E_DIR")" "" "files in the directory after: $*"; }

for program in kxshell kxdevices; do
  run "$program" --help
  e2e_expect_eq "$status/$err" "0/" "$program --help"
  e2e_expect_eq "$(printf '%s\n' "$out" | head -1 | cut -c1-$((7 + ${#program})))" "Usage: $program" \
    "$program --help, first line"
  no_file_touched "$program --help"

  run "$program" --version
  e2e_expect_eq "$status/$err" "0/" "$program --version"
  case $out in
    "$program "[0-9]*) ;;
    *) e2e_fail "$program --version said '$out'" ;;
  esac
  no_file_touched "$program --version"

  run "$program" --bogus
  e2e_expect_eq "$status/$out" "2/" "$program --bogus"
  case $(printf '%s\n' "$err" | head -1) in
    "$program: unknown option "?--bogus?) ;;
    *) e2e_fail "$program --bogus said '$err'" ;;
  esac
  e2e_expect_eq "$(printf '%s\n' "$err" | sed -n 2p | cut -c1-$((7 + ${#program})))" "Usage: $program" \
    "$program --bogus, usage"
  no_file_touched "$program --bogus"
done

run kxshell --directory "$E2E_DIR/none"
e2e_expect_eq "$status/$err" "1/kxshell: cannot use the directory '$E2E_DIR/none': No such file or directory" \
  "a directory that is not there"
run kxshell
e2e_expect_eq "$status/$err" "1/kxshell: standard input is not a terminal" "no terminal"
no_file_touched "kxshell without a terminal"

# --directory: the data files are made and the help is read there, not in the current directory.
data="$E2E_DIR/my reports"
mkdir "$data"
printf '[REPORTS]\nHelp from the data directory.\n' >"$data/RAZ.HLP"
kx_start --directory "$data"
kx_wait_menu
e2e_send F1
e2e_wait_for "Help from the data directory."
e2e_send Escape
e2e_wait_gone "Help from the data directory."
kx_quit_with Escape
e2e_expect_eq "$(ls "$data" | tr '\n' ' ')" "RAZ.HLP REPORTS.DAT ROZODI.DAT " "the data directory"
e2e_expect_eq "$(ls "$E2E_DIR")" "my reports" "the current directory"
echo "PASS command line ($E2E_TERM)"
