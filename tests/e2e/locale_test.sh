# KX Shell under the locale a user set. Where nothing names one (LANG unset, as in a bare shell or
# CI) the terminal is taken to be UTF-8, as today's are. Under C or POSIX the terminal is taken at
# its word: no byte past ASCII reaches it, the frames come in its own line drawing (double lines as
# single ones) and the screens read as they do in UTF-8 otherwise; typing works as ever.
. "$(dirname "$0")/kxshell_lib.sh"
kx_init "$1"

kx_one_report

# kx_start_in [NAME=VALUE...]: KX Shell with only these locale variables set.
kx_start_in() {
  rm -f "$(kx_stderr)"
  e2e_start env -u LC_ALL -u LC_CTYPE -u LANG "$@" PATH="$KX_PATH" KX_VOPL_LOG="$KX_VOPL_LOG" \
    sh -c 'err=$1; shift; exec "$0" 2>"$err"' "$E2E_BIN/kxshell" "$(kx_stderr)"
}
# The pane as a person sees it: what the terminal draws for the line drawing (the letters that
# tmux marks shifted out) in its place.
seen() {
  e2e_capture_colours | perl -CS -Mutf8 -pe 's/\e\[[0-9;]*m//g;
    s{\x0e([^\x0f\n]*)\x0f?}{ $1 =~ tr/lkmjqxtuvwno`a~\-.,+/┌┐└┘─│├┤┴┬┼⎺◆▒·↑↓←→/r }ge'
}
# A UTF-8 screen with its double lines single, and its half blocks as the scan lines that draw them.
single() { perl -CS -Mutf8 -pe 'tr/╔╗╚╝═║╟╢╠╣╤╧╦╩╬▀/┌┐└┘─│├┤├┤┬┴┬┴┼⎺/'; }
only_ascii() { ! e2e_capture | LC_ALL=C grep -q "$(printf '[\200-\377]')"; }

# --- nothing set: UTF-8, the screens as every other test sees them
kx_start_in
kx_wait_menu
e2e_expect_eq "$(e2e_row 1)" "                 ╔═══════════════════════════════════════════╗                  " "row 1 in UTF-8"
menu=$(seen)
e2e_send 3
e2e_wait_for "DEL to Delete"
list=$(seen)
e2e_send Escape
kx_wait_menu
kx_quit_with Escape

for locale in LC_ALL=C LANG=POSIX "LANG=C.UTF-8 LC_CTYPE=C"; do
  # shellcheck disable=SC2086
  kx_start_in $locale
  kx_wait_menu
  only_ascii || e2e_fail "a byte past ASCII under $locale"
  e2e_expect_eq "$(seen)" "$(printf '%s\n' "$menu" | single)" "the menu under $locale"
  e2e_send 3
  e2e_wait_for "DEL to Delete"
  e2e_expect_eq "$(seen)" "$(printf '%s\n' "$list" | single)" "the list under $locale"
  only_ascii || e2e_fail "a byte past ASCII under $locale"
  # A report added as ever; é is no character of this terminal, and rings.
  e2e_send IC
  e2e_wait_for "Record will be Added"
  e2e_type "Plain é text"
  e2e_send F10
  e2e_wait_gone "Record will be Added"
  e2e_send Escape
  kx_wait_menu
  kx_quit_with Escape
  e2e_expect_eq "$(kx_sql REPORTS.DAT "SELECT DESCR FROM REPORTS WHERE DESCR LIKE 'Plain%'")" "Plain  text" \
    "the report added under $locale"
  kx_sql REPORTS.DAT "DELETE FROM REPORTS WHERE DESCR LIKE 'Plain%'"
done
echo "PASS locale ($E2E_TERM)"
