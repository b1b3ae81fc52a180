# Helpers for the end-to-end tests: a program in a tmux pane of 80 x 25 on a private tmux server,
# in a fresh directory, driven by keys and checked by what the pane shows.
#
#   . "$(dirname "$0")/lib.sh"
#   e2e_init "$1"                      # $1: the folder of the programs (E2E_BIN)
#   e2e_start "$E2E_BIN/kxshell"       # runs in E2E_DIR, TERM from $KX_TERM
#   e2e_wait_for "X. Quit KX Shell"
#   e2e_send Down Enter                # tmux key names; e2e_type for literal text
#   e2e_wait_exit; e2e_expect_eq "$E2E_STATUS" 0 "exit status"; e2e_check_restored
#
# Every wait polls the pane until its condition holds or its time-out passes; nothing sleeps for a
# fixed time. A failure prints what the pane showed and ends the test with status 1.
#
# Two programs at once: each runs in a pane (a tmux session) of its own name. E2E_PANE names the
# one that every helper works on ("kx" unless set): E2E_PANE=second e2e_start ..., or e2e_use.

set -eu

E2E_TIMEOUT=${E2E_TIMEOUT:-10}  # seconds a wait may take before the test fails
E2E_PANE=kx

# e2e_use NAME: the helpers work on that pane from now on.
e2e_use() { E2E_PANE=$1; }
# Where the pane's program leaves its pid, modes and status.
e2e_meta() { if [ "$E2E_PANE" = kx ]; then echo "$E2E_DIR/.meta"; else echo "$E2E_DIR/.meta-$E2E_PANE"; fi; }

e2e_tmux() { tmux -L "$E2E_SOCKET" -f /dev/null "$@"; }

e2e_cleanup() {
  e2e_tmux kill-server 2>/dev/null || true
  rm -rf "$E2E_DIR"
}

# e2e_init BIN_DIR: a fresh directory and a private tmux server that keeps the pane (and what it
# shows) after the program ends, without a status line, so the pane is the whole 80 x 25 window.
e2e_init() {
  E2E_BIN=$(cd "${1:?usage: e2e_init BIN_DIR}" && pwd)
  E2E_TERM=${KX_TERM:-tmux-256color}
  E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kx-e2e.XXXXXX")
  E2E_SOCKET=kx-e2e-$$-$(basename "$E2E_DIR")
  E2E_STATUS=
  trap e2e_cleanup EXIT
  if ! command -v tmux >/dev/null; then
    echo "e2e: tmux is not installed" >&2
    exit 1
  fi
  # The program runs under a small shell that keeps its pid, the terminal's modes before and
  # after, and its exit status, in files beside the test's own, and then holds the pane open.
  cat >"$E2E_DIR/.run" <<'EOF'
stty -a >"$E2E_META/stty.before" 2>&1
sh -c 'echo $$ >"$E2E_META/pid"; exec "$@"' run "$@"
echo $? >"$E2E_META/status.new"
stty -a >"$E2E_META/stty.after" 2>&1
mv "$E2E_META/status.new" "$E2E_META/status"
exec sleep 3600  # a live pane, so tmux reports the terminal as the program left it
EOF
  mkdir "$E2E_DIR/.meta"
}

e2e_fail() {
  echo "FAIL ($E2E_TERM, pane $E2E_PANE): $*" >&2
  echo "--- the pane showed:" >&2
  e2e_tmux capture-pane -p -t "$E2E_PANE" >&2 2>/dev/null || echo "(no pane)" >&2
  echo "---" >&2
  exit 1
}

# e2e_start COMMAND [ARGS...]: starts the command in the pane (in E2E_DIR), replacing the last one.
e2e_start() {
  mkdir -p "$(e2e_meta)"
  rm -f "$(e2e_meta)/"*
  E2E_STATUS=
  e2e_tmux kill-session -t "$E2E_PANE" 2>/dev/null || true
  # exit-empty off: killing the last session must not take the server down under the next
  # command ("server exited unexpectedly" on a busy machine).
  e2e_tmux start-server \; set -s exit-empty off \; \
    set -g remain-on-exit on \; set -g status off \; set -g default-terminal "$E2E_TERM" \; \
    new-session -d -s "$E2E_PANE" -x 80 -y 25 -c "$E2E_DIR" -e "E2E_META=$(e2e_meta)" \
      sh "$E2E_DIR/.run" "$@"
  e2e_poll "the program to start" test -s "$(e2e_meta)/pid"
}

# e2e_poll WHAT COMMAND...: runs the command every 50 ms until it succeeds; fails after the
# time-out saying what it waited for.
e2e_poll() {
  what=$1
  shift
  deadline=$(($(date +%s) + E2E_TIMEOUT))
  until "$@"; do
    if [ "$(date +%s)" -ge "$deadline" ]; then e2e_fail "waited ${E2E_TIMEOUT}s for $what"; fi
    sleep 0.05
  done
}

# The pane as text, trailing blanks kept (-N): 25 lines of 80 characters.
e2e_capture() { e2e_tmux capture-pane -p -N -t "$E2E_PANE"; }
# The same with the colours as SGR escape sequences (-e).
e2e_capture_colours() { e2e_tmux capture-pane -p -e -N -t "$E2E_PANE"; }
# e2e_row N: row N of the pane (from 1), trailing blanks kept.
e2e_row() { e2e_capture | sed -n "${1}p"; }
# e2e_row_colours N: the same with its colours.
e2e_row_colours() { e2e_capture_colours | sed -n "${1}p"; }
# e2e_pane FORMAT: a tmux format of the pane, e.g. '#{cursor_x}'.
e2e_pane() { e2e_tmux display-message -p -t "$E2E_PANE" "$1"; }

# e2e_row_is N TEXT: row N is exactly the text (80 characters, blanks included).
e2e_row_is() { [ "$(e2e_row "$1")" = "$2" ]; }
# e2e_wait_row N TEXT: waits until row N is exactly the text.
e2e_wait_row() { e2e_poll "row $1 to read \"$2\"" e2e_row_is "$1" "$2"; }

e2e_shows() { e2e_capture | grep -qF -- "$1"; }
e2e_not_shows() { ! e2e_shows "$1"; }
# e2e_wait_for TEXT: waits until the pane shows the text.
e2e_wait_for() { e2e_poll "\"$1\" on the screen" e2e_shows "$1"; }
# e2e_wait_gone TEXT: waits until the pane no longer shows the text.
e2e_wait_gone() { e2e_poll "\"$1\" to leave the screen" e2e_not_shows "$1"; }

# e2e_send KEY...: tmux key names (Enter, Escape, F4, C-PageUp, BTab, Down ...).
e2e_send() { e2e_tmux send-keys -t "$E2E_PANE" "$@"; }
# e2e_type TEXT: the text as typed characters.
e2e_type() { e2e_tmux send-keys -t "$E2E_PANE" -l -- "$1"; }

# e2e_signal SIG: sends the signal to the program itself (not to tmux or the shell around it).
e2e_signal() { kill -s "$1" "$(cat "$(e2e_meta)/pid")"; }

# e2e_hang_up: closes the program's terminal as a closed window does, with no SIGHUP for the
# program (start it with setsid, in a session of its own), and waits until it has ended. Should it
# go on, the test's end kills it: no pane holds it any more.
e2e_hang_up() {
  e2e_orphan=$(cat "$(e2e_meta)/pid")
  trap 'kill -9 "$e2e_orphan" 2>/dev/null; e2e_cleanup' EXIT
  e2e_tmux kill-session -t "$E2E_PANE"
  e2e_poll "the program to end with its terminal" e2e_ended "$e2e_orphan"
  trap e2e_cleanup EXIT
}
e2e_ended() { ! kill -0 "$1" 2>/dev/null || grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }

# e2e_wait_exit: waits until the program has ended; its status is then in E2E_STATUS.
e2e_wait_exit() {
  e2e_poll "the program to end" test -e "$(e2e_meta)/status"
  E2E_STATUS=$(cat "$(e2e_meta)/status")
}

# e2e_expect_eq ACTUAL EXPECTED WHAT
e2e_expect_eq() {
  if [ "$1" != "$2" ]; then e2e_fail "$3: got '$1', expected '$2'"; fi
}

# e2e_check_restored: after the program ended, the pane is off the alternate screen, reports no
# mouse, and the terminal's modes are as they were before it started (size aside).
e2e_check_restored() {
  e2e_expect_eq "$(e2e_pane '#{alternate_on}')" 0 "alternate screen after exit"
  e2e_expect_eq "$(e2e_pane '#{cursor_flag}')" 1 "cursor shown after exit"
  e2e_expect_eq "$(e2e_pane '#{mouse_any_flag}')" 0 "mouse reports after exit"
  before=$(sed 1d "$(e2e_meta)/stty.before")
  after=$(sed 1d "$(e2e_meta)/stty.after")
  if [ "$before" != "$after" ]; then
    e2e_fail "terminal modes changed: before: $before; after: $after"
  fi
  flags=" $(printf '%s' "$after" | tr '\n;' '  ') "
  for mode in icanon echo isig icrnl opost; do
    case $flags in
      *" $mode "*) ;;
      *) e2e_fail "terminal left without $mode" ;;
    esac
  done
}
