# The terminal layer as a user sees it: glyphs, colours, cursor, keys, resizing, a child program
# over the screen, and the terminal given back on Esc and on every stop signal.
. "$(dirname "$0")/lib.sh"
e2e_init "$1"
demo=$E2E_BIN/console_demo

esc=$(printf '\033')
repeat() { printf "%${2}s" '' | sed "s/ /$1/g"; }
blanks() { printf "%${1}s" ''; }
top="$(blanks 19)╔$(repeat ═ 40)╗$(blanks 19)"
side="$(blanks 19)║$(blanks 40)║$(blanks 19)"
bottom="$(blanks 19)╚$(repeat ═ 40)╝$(blanks 19)"

if [ "$E2E_TERM" = screen ]; then
  # 8 colours: bright yellow is bold yellow.
  frame_sgr="$esc[1m$esc[33m$esc[44m"
  panel_sgr="$esc[30m$esc[47m"
else
  frame_sgr="$esc[93m$esc[44m"
  panel_sgr="$esc[30m$esc[47m"
fi
expect_in() {  # expect_in HAYSTACK NEEDLE WHAT
  case $1 in *"$2"*) ;; *) e2e_fail "$3: '$2' not in '$1'" ;; esac
}

# --- drawing
e2e_start "$demo"
e2e_wait_for "KX Shell console check"
e2e_expect_eq "$(e2e_row 5)" "$top" "row 5"
e2e_expect_eq "$(e2e_row 6)" "$side" "row 6"
e2e_expect_eq "$(e2e_row 8)" "$(blanks 19)║     KX Shell console check             ║$(blanks 19)" "row 8"
e2e_expect_eq "$(e2e_row 15)" "$bottom" "row 15"
expect_in "$(e2e_row_colours 5)" "$frame_sgr╔" "frame colour"
expect_in "$(e2e_row_colours 6)" "$panel_sgr$(blanks 40)$frame_sgr║" "panel colour"
e2e_expect_eq "$(e2e_pane '#{alternate_on} #{cursor_flag} #{cursor_y},#{cursor_x}')" "1 1 9,29" \
  "alternate screen, cursor shown at row 10 column 30"

# --- keys as tmux sends them under this TERM
n=0
for pair in F4:2052 C-PageUp:284 C-PageDown:288 C-Home:284 C-End:288 F10:280 C-s:280 C-c:279 \
  BTab:260 Tab:259 Up:262 PageDown:270 Home:264 End:265 DC:272 IC:271 BSpace:258 Enter:257 F1:2049; do
  n=$((n + 1))
  e2e_send "${pair%%:*}"
  e2e_wait_for "Last key: ${pair#*:}, keys read: $n "
done
e2e_type "é"
e2e_wait_for "Last key: 130, keys read: $((n + 1)) "
e2e_type "€x"  # not in the code page: no key; the x after it is not lost
e2e_wait_for "Last key: 120, keys read: $((n + 2)) "

# --- resizing: a notice on a small terminal, centred on a large one
e2e_tmux resize-window -t kx -x 60 -y 20
e2e_wait_for "KX Shell needs a terminal of 80 x 25."
e2e_wait_for "This one is 60 x 20."
e2e_tmux resize-window -t kx -x 100 -y 30
e2e_wait_for "KX Shell console check"
e2e_expect_eq "$(e2e_row 7)" "$(blanks 10)$top$(blanks 10)" "row 7 of 30, frame centred"
e2e_tmux resize-window -t kx -x 80 -y 25
e2e_wait_row 5 "$top"

e2e_send Escape
e2e_wait_exit
e2e_expect_eq "$E2E_STATUS" 0 "exit status after Esc"
e2e_check_restored

# --- a child program over the screen: the screen stays, what it writes lands on top, keys typed
# meanwhile are dropped, and the screen is drawn whole again afterwards
e2e_start "$demo" sh -c 'echo CHILD-OUTPUT; while [ ! -e go ]; do sleep 0.05; done'
e2e_wait_for "KX Shell console check"
e2e_send F4
e2e_wait_for "CHILD-OUTPUT"
e2e_expect_eq "$(e2e_row 5)" "$top" "launch screen kept while the child runs"
e2e_expect_eq "$(e2e_pane '#{alternate_on} #{cursor_flag}')" "1 1" "child's terminal"
e2e_type "abc"
e2e_wait_for "abc"
touch "$E2E_DIR/go"
e2e_wait_for "Child ended: 0, keys read: 1 "
e2e_wait_gone "CHILD-OUTPUT"
e2e_expect_eq "$(e2e_row 6)" "$side" "row 6 drawn again"
e2e_type "x"
e2e_wait_for "Last key: 120, keys read: 2 "
e2e_send Escape
e2e_wait_exit
e2e_expect_eq "$E2E_STATUS" 0 "exit status after the child"
e2e_check_restored

# --- stop signals, with no locale in the environment (the console falls back to C.UTF-8)
for sig in TERM HUP INT QUIT; do
  e2e_start env -u LANG -u LC_ALL -u LC_CTYPE "$demo"
  e2e_wait_for "KX Shell console check"
  e2e_expect_eq "$(e2e_row 5)" "$top" "row 5 without a locale"
  e2e_signal "$sig"
  e2e_wait_exit
  e2e_expect_eq "$E2E_STATUS" "$((128 + $(kill -l "$sig")))" "exit status after SIG$sig"
  e2e_check_restored
done
echo "PASS console ($E2E_TERM)"
