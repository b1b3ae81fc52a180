# The terminal layer as a user sees it: glyphs, colours, cursor, keys, the mouse, resizing (a
# notice behind which no key acts, 80 x 24), Ctrl+L, a child program over the screen, and the
# terminal given back on Esc, on every signal that would end the program, on a terminal that goes
# away, and on terminals without an alternate screen.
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

# --- escape sequences that no key sends are swallowed whole, 8-bit ones too
e2e_type "$esc]0;a title$(printf '\007')$esc[$(printf '%0200d' 0)m$(printf '\302\233')31my"
e2e_wait_for "Last key: 121, keys read: $((n + 3)) "
n=$((n + 3))

# --- the mouse, as xterm and tmux send it: SGR, and the old X10 form
e2e_type "$esc[<0;30;10M$esc[<0;30;10m"
e2e_wait_for "Last key: 16384, keys read: $((n + 1)), click at 10,30 "
e2e_type "$esc[<0;31;11M$esc[<0;31;11m$esc[<0;31;11M$esc[<0;31;11m"
e2e_wait_for "Last key: 16384, keys read: $((n + 3)), double click at 11,31 "
e2e_type "$esc[M\`*+"
e2e_wait_for "Last key: 16384, keys read: $((n + 4)), wheel up at 11,10 "
n=$((n + 4))

# --- resizing: a notice on a small terminal, behind which no key acts; centred on a large one
e2e_tmux resize-window -t kx -x 60 -y 20
e2e_wait_for "KX Shell needs a terminal of at least 80 x 24."
e2e_wait_for "This one is 60 x 20."
e2e_wait_for "Make it larger, or press Ctrl+C to quit."
e2e_send x Enter Escape
e2e_type "$esc[<0;30;10M"
e2e_tmux resize-window -t kx -x 100 -y 30
e2e_wait_for "KX Shell console check"
e2e_expect_eq "$(e2e_row 7)" "$(blanks 10)$top$(blanks 10)" "row 7 of 30, frame centred"
status="Last key: 16384, keys read: $n, wheel up at 11,10"
e2e_expect_eq "$(e2e_row 27)" "$(blanks 10)$(printf '%-80s' "$status")$(blanks 10)" \
  "no key counted behind the notice"
# 80 x 24: the status line on row 25 keeps rows 2-25 in view
e2e_tmux resize-window -t kx -x 80 -y 24
e2e_wait_row 4 "$top"
e2e_expect_eq "$(e2e_row 24 | sed 's/ *$//')" "$status" "row 25 in view"
e2e_expect_eq "$(e2e_pane '#{cursor_y},#{cursor_x}')" "8,29" "the cursor one row up"
# Ctrl+L draws everything again, over what others wrote
e2e_tmux run-shell -t kx "printf 'SCRIBBLE' > #{pane_tty}"
e2e_wait_for "SCRIBBLE"
e2e_send C-l
e2e_wait_gone "SCRIBBLE"
e2e_wait_row 4 "$top"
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

# --- Ctrl+C behind the notice ends the program, the terminal given back
e2e_start "$demo"
e2e_wait_for "KX Shell console check"
e2e_tmux resize-window -t kx -x 79 -y 24
e2e_wait_for "This one is 79 x 24."
e2e_send Escape C-c
e2e_wait_exit
e2e_expect_eq "$E2E_STATUS" 130 "exit status after Ctrl+C behind the notice"
e2e_check_restored
e2e_tmux resize-window -t kx -x 80 -y 25

# --- without an alternate screen, the terminal is left cleared with the cursor at its top
for term in linux vt100; do
  e2e_start env TERM=$term "$demo"
  e2e_wait_for "KX Shell console check"
  e2e_send Escape
  e2e_wait_exit
  e2e_expect_eq "$E2E_STATUS" 0 "exit status under TERM=$term"
  e2e_expect_eq "$(e2e_capture | tr -d ' \n')" "" "the screen left under TERM=$term"
  e2e_expect_eq "$(e2e_pane '#{cursor_y},#{cursor_x}')" "0,0" "the cursor left under TERM=$term"
done

# --- a terminal that goes away without a SIGHUP to the program: it ends all the same, at once
e2e_start setsid "$demo"
e2e_wait_for "KX Shell console check"
e2e_hang_up

# --- every signal that would end the program, with no locale in the environment (the console
# falls back to C.UTF-8)
for sig in TERM HUP INT QUIT PIPE USR1 ALRM; do
  e2e_start env -u LANG -u LC_ALL -u LC_CTYPE "$demo"
  e2e_wait_for "KX Shell console check"
  e2e_expect_eq "$(e2e_row 5)" "$top" "row 5 without a locale"
  e2e_signal "$sig"
  e2e_wait_exit
  e2e_expect_eq "$E2E_STATUS" "$((128 + $(kill -l "$sig")))" "exit status after SIG$sig"
  e2e_check_restored
done
echo "PASS console ($E2E_TERM)"
