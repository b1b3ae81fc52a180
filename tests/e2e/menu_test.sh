# A first start in an empty directory: both data files made, the main menu as it should look,
# and every way out of it (Esc, "X. Quit KX Shell", Ctrl+C) ending cleanly.
. "$(dirname "$0")/kxshell_lib.sh"
kx_init "$1"

menu=$(cat <<'EOF'
                 ╔═══════════════════════════════════════════╗
                 ║                  KX Shell                 ║
                 ║                Reports Menu               ║
                 ║    ┌─────────────────────────────────┐    ║
                 ║    │   At The SEND Reports List,     │    ║
                 ║    │   Decide where to Send Report   │    ║
                 ║    │                                 │    ║
                 ║    │      TO:  Printer               │    ║
                 ║    │           Screen                │    ║
                 ║    │           Disk File             │    ║
                 ║    │                                 │    ║
                 ║    │     1. SEND Reports List        │    ║
                 ║    │                                 │    ║
                 ║    │     2. Report Instructions      │    ║
                 ║    │                                 │    ║
                 ║    │     3. Report Definitions       │    ║
                 ║    │                                 │    ║
                 ║    │                                 │    ║
                 ║    │                                 │    ║
                 ║    │     X. Quit KX Shell            │    ║
                 ║    │                                 │    ║
                 ║    └─────────────────────────────────┘    ║
                 ║             ↑ ↓ to Point and              ║
                 ║             ENTER to Select               ║
                 ╚═══════════════════════════════════════════╝
EOF
)

# --- first start: no files at all
kx_start
kx_wait_menu
e2e_expect_eq "$(e2e_capture | sed 's/ *$//')" "$menu" "the main menu"
kx_wait_highlight "1. SEND Reports List"
e2e_expect_eq "$(e2e_pane '#{cursor_flag}')" 0 "cursor hidden on the menu"
for table in REPORTS INSTRUCT; do
  e2e_expect_eq "$(kx_sql REPORTS.DAT "SELECT count(*) FROM $table")" 0 "rows in $table"
done
e2e_expect_eq "$(kx_sql ROZODI.DAT 'SELECT count(*) FROM ROZODI')" 0 "rows in ROZODI"
kx_quit_with Escape

# --- the files are there now; the other ways out
kx_start
kx_wait_menu
e2e_send Down Down Down
kx_wait_highlight "X. Quit KX Shell"
kx_quit_with Enter

kx_start
kx_wait_menu
kx_quit_with C-c

# A list left with Esc comes back to the menu, and Esc there still ends the program.
kx_start
kx_wait_menu
e2e_send Down
kx_wait_highlight "2. Report Instructions"
e2e_send Enter
e2e_wait_for "Update Instructions"  # an empty catalogue opens the form for a first report
e2e_wait_for "Record will be Added"
e2e_send C-c
kx_wait_menu
kx_quit_with Escape
echo "PASS menu ($E2E_TERM)"
