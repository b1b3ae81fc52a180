#include "runtime/waits/file_waits.h"

#include <array>
#include <string>

#include "runtime/files/busy_wait.h"
#include "runtime/files/data_file.h"
#include "runtime/files/file_warnings.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/text.h"
#include "runtime/ui/halt.h"
#include "runtime/ui/runtime.h"
#include "runtime/waits/file_notices.h"

namespace kx {

namespace {

// A write of another KX Shell holds a file for a millisecond or two: only a longer wait is told.
constexpr long kQuietWait = 30;  // hundredths of a second
// How long one turn of the wait watches for the reject key; the first turns are short, so that a
// file let go of soon is taken soon.
constexpr long kTurn = 5;
constexpr int kQuickTurns = 10;

constexpr Attr kWaitingColour = 0x70;  // black on light grey, as the key rebuild's line
constexpr Attr kGivenUpColour = 0x4F;  // bright white on red, as the notices

std::string waitingLine(const std::string& file) {
  return file + " is in use by another program - waiting (Ctrl+C gives up)";
}
std::string givenUpLine(const std::string& file) { return "Gave up waiting for " + file + " - nothing was done"; }
constexpr const char* kServerLine = "The server is not answering - trying again (Ctrl+C gives up)";

// Row 25 while it speaks of a wait, and what it held before.
struct Line {
  enum class Shows { Nothing, Waiting, GivenUp, GivenUpSeen };
  Shows shows = Shows::Nothing;
  std::array<Cell, kScreenCols> under{};
  bool statusLineBefore = false;
  std::string text;  // as shown, 80 characters
};

struct State {
  bool warningsHeard = false;
  bool givenUp = false;
  int turns = 0;     // of the waits since the program last waited for a key
  long started = 0;  // when the first of them began
  Line line;
};

State& state() {
  static State s;
  return s;
}

// The screen with the line on row 25, in view at 80 x 24 too.
void putLine(Screen& s, const std::string& text, Attr attr) {
  for (int c = 1; c <= kScreenCols; ++c) s.put(kScreenRows, c, static_cast<std::uint8_t>(text[c - 1]), attr);
  s.setStatusLine(true);
}

// The line of a wait in progress is shown over the screen, never written into it: the wait is
// over as soon as the screen is shown next, and a window that opens before that (the launch
// screen of F4) cannot keep the line under itself. Straight onto the console: the runtime's
// present() would end the read snapshots, and this is called from inside the store's own statement.
void showWaiting(const std::string& text) {
  Line& line = state().line;
  line.shows = Line::Shows::Waiting;
  line.text = centre(text, kScreenCols);
  Screen over = screen();
  putLine(over, line.text, kWaitingColour);
  console().present(over);
}

// The line of a given-up wait stays until the key after the next one, so it goes into the screen.
void showGivenUp(const std::string& text) {
  Line& line = state().line;
  Screen& s = screen();
  for (int c = 1; c <= kScreenCols; ++c) line.under[c - 1] = s.at(kScreenRows, c);
  line.statusLineBefore = s.statusLine();
  line.shows = Line::Shows::GivenUp;
  line.text = centre(text, kScreenCols);
  putLine(s, line.text, kGivenUpColour);
  console().present(s);
}

// What lay under the given-up line comes back, unless something has been drawn over the line since.
void takeDownLine() {
  Line& line = state().line;
  Screen& s = screen();
  bool ours = true;
  for (int c = 1; c <= kScreenCols && ours; ++c)
    ours = s.at(kScreenRows, c).ch == static_cast<std::uint8_t>(line.text[c - 1]);
  if (ours)
    for (int c = 1; c <= kScreenCols; ++c) s.put(kScreenRows, c, line.under[c - 1].ch, line.under[c - 1].attr);
  s.setStatusLine(line.statusLineBefore);
  line.shows = Line::Shows::Nothing;
}

bool waitForFile(const std::string& file, long waitedMs) {
  State& st = state();
  if (st.givenUp) return false;
  if (st.turns == 0) st.started = timeOfDay();
  const long waited = timeOfDay() - st.started;
  // A clock that went backwards (midnight) counts as a long wait; so does one that the store
  // measured itself (a server's lock waits take a second each).
  if ((waited < 0 || waited >= kQuietWait || waitedMs >= kQuietWait * 10) && st.line.shows != Line::Shows::Waiting)
    showWaiting(waitingLine(file));
  const int turn = st.turns++, first = int(kFirstBusyTriesMs.size());
  const bool rejected = turn < first ? console().awaitKeyMs(kReject, kFirstBusyTriesMs[turn])
                                     : console().awaitKey(kReject, turn < first + kQuickTurns ? 1 : kTurn);
  if (!rejected) return true;
  st.givenUp = true;
  showGivenUp(givenUpLine(file));
  return false;
}

// The server gone: said at once, since a connection made again at once is never asked about. Given
// up, the step fails and the program halts with the server's words: no line of its own.
bool waitForServer(const std::string&, long) {
  State& st = state();
  if (st.givenUp) return false;
  if (st.line.shows != Line::Shows::Waiting || st.line.text != centre(kServerLine, kScreenCols))
    showWaiting(kServerLine);
  if (!console().awaitKey(kReject, kTurn)) return true;
  st.givenUp = true;
  return false;
}

[[noreturn]] void haltOnAFailedRead(const DataFile& file) {
  // The name as the whole 64-character variable, as in the messages of the open.
  const Text<64> name(file.name());
  halt("Cannot Read " + name.str() + " - Error: " + errorText() + file.whereShown());
}

}  // namespace

void watchDataFiles() {
  setBusyWait(waitForFile);
  setServerWait(waitForServer);
  DataFile::setReadFailed(haltOnAFailedRead);
  // Once a run: the files are opened again after every report run.
  if (!state().warningsHeard) setFileWarning(noticeAtNextWait);
  state().warningsHeard = true;
}

void unwatchDataFiles() {
  setBusyWait({});
  setServerWait({});
  DataFile::setReadFailed({});
  setFileWarning({});
  dropNotices();
  state() = State{};
}

bool waitGivenUp() { return state().givenUp; }

void tellCannotChange() { showGivenUp("This catalogue cannot be changed from this account"); }

void endFileWaitLine() {
  State& st = state();
  st.givenUp = false;
  st.turns = 0;
  switch (st.line.shows) {
    case Line::Shows::Nothing: break;
    // Over: the screen about to be shown has no line.
    case Line::Shows::Waiting: st.line.shows = Line::Shows::Nothing; break;
    // The key that comes next is the user's answer to it: in view until then.
    case Line::Shows::GivenUp: st.line.shows = Line::Shows::GivenUpSeen; break;
    case Line::Shows::GivenUpSeen: takeDownLine(); break;
  }
}

}  // namespace kx
