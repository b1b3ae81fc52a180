#pragma once
#include <string>
#include <vector>

// The end-to-end figures: the real kxshell on a pseudo-terminal (pty_program.h), timed from the
// moment a key is typed until the screen has settled on what it should show. "Settled" is the
// last byte of the answer: the bytes have stopped for kQuiet and the screen (terminal_screen.h)
// shows the rows the floor (floor.h) says it must. The quiet time itself is not part of a figure.
namespace kx::bench {

// Runs every end-to-end figure of one run and appends them to `results` (results.h):
//   - exec to the drawn main menu, on the empty catalogue and on each of `sizes`;
//   - on each size, in the send-reports list: a move of the bar, a one-row scroll, a PgDn, a
//     locator search cut short by the next key, one that waits out the typing pause, and the pause
//     itself; then the same PgDn burst again while another process saves records of the same file
//     through the file service, one save after another, as the report form saves.
// Each works on a copy of its catalogue (`catalogues`/SIZE, see catalogue.h), removed afterwards.
// Each figure has a floor: the same number of bytes, in answer to as many keys, from a program on
// the same kind of terminal that does nothing else (answerKeys). `self` is this program, which
// runs the saving process and the answering one.
void endToEnd(const std::string& kxshell, const std::string& self, const std::string& catalogues,
              const std::vector<int>& sizes, const std::string& results);

// The answering process, on a terminal: writes `first` bytes when it starts, then `each` bytes
// for every key that comes, until Ctrl+C. Each answer starts at the top left with a letter of its
// own ('A' first, then 'a' to 'z' in turn) and is that letter over and over.
int answerKeys(long first, long each);

// The saving process: opens REPORTS of the catalogue in `dir` (of `reports` records) on the
// store named, then reads a record by its position and changes it, a save every `everyMs` on
// average (from a half to one and a half of it, at random; 0: one after another), until SIGTERM;
// writes "ready" on standard output after the first save and "saves N SECONDS SLOWEST" at the end
// (SLOWEST: the longest save, in seconds).
// Returns the exit status.
int saveReports(const std::string& dir, int reports, const std::string& store, int everyMs);

}  // namespace kx::bench
