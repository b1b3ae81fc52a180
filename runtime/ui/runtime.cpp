/*
 * Holds the state the whole user interface shares, in one object that the functions here read and
 * change. installConsole has to run first, since console() and clock() throw until it has. Drawing
 * calls turn window coordinates into screen coordinates and change only the screen in memory;
 * present() runs the before-wait hook and then hands that screen to the console. The key polls and
 * waits here call present() themselves, so the user sees the latest drawing before the program
 * waits.
 */
#include "runtime/ui/runtime.h"

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>
#include <vector>

namespace kx {

namespace {

// The pointer is not owned: it serves to find the entry again in popWindow and is handed out by
// currentWindow, so a window must be popped before it is destroyed.
struct OpenWindow {
  Window* window;
  int top, left;  // its corner on the screen
};

struct State {
  Console* console = nullptr;
  Clock* clock = nullptr;
  Screen screen;
  int keycode = 0;
  std::set<int> alerts;
  std::optional<Attr> override;
  std::vector<OpenWindow> windows;
  long closedOutOfOrder = 0;
  std::string helpFile;
  std::string helpFallback;
};

// Built at the first call, so the order in which files initialise their statics does not matter.
State& state() {
  static State s;
  return s;
}

// The current window's corner on the screen (1, 1 when none is open).
std::pair<int, int> origin() {
  const auto& ws = state().windows;
  return ws.empty() ? std::pair{1, 1} : std::pair{ws.back().top, ws.back().left};
}

}  // namespace

// Only the addresses are kept: both objects must outlive every later use. Windows still open are
// forgotten, and a later popWindow for one of them finds nothing and returns.
void installConsole(Console& c, Clock& k) {
  State& s = state();
  s.console = &c;
  s.clock = &k;
  s.screen = Screen();
  s.keycode = 0;
  s.alerts.clear();
  s.override.reset();
  s.windows.clear();
  s.closedOutOfOrder = 0;
  s.helpFile.clear();
  s.helpFallback.clear();
}

Console& console() {
  if (!state().console) throw std::logic_error("no console installed");
  return *state().console;
}

Clock& clock() {
  if (!state().clock) throw std::logic_error("no clock installed");
  return *state().clock;
}

Screen& screen() { return state().screen; }

namespace {
// Kept apart from State: installConsole leaves it in force.
std::function<void()>& beforeWait() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

void setBeforeWait(std::function<void()> hook) { beforeWait() = std::move(hook); }

void present() {
  if (beforeWait()) beforeWait()();
  console().present(state().screen);
}

int keycode() { return state().keycode; }
void setKeycode(int key) { state().keycode = key; }

void clearAlerts() { state().alerts.clear(); }
void alert(int key) { state().alerts.insert(key); }
bool alerted(int key) { return state().alerts.count(key) != 0; }

void setColour(int foreground, int background) {
  // Background in the high four bits, foreground in the low four: setColour(15, 3) gives 0x3F.
  // Higher bits of either number are dropped.
  state().override = static_cast<Attr>(((background & 0x0F) << 4) | (foreground & 0x0F));
}
void colourOff() { state().override.reset(); }
std::optional<Attr> colourOverride() { return state().override; }

// Both coordinates count from 1, hence the - 1: in a window whose corner is row 5, column 10,
// show(2, 3) writes at row 6, column 12.
void show(int row, int col, std::string_view cp437) {
  auto [top, left] = origin();
  if (auto attr = state().override)
    state().screen.text(top + row - 1, left + col - 1, cp437, *attr);
  else
    state().screen.text(top + row - 1, left + col - 1, cp437);
}

void blank(int row, int col, int rows, int cols) {
  auto [top, left] = origin();
  Screen& s = state().screen;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      int sr = top + row - 1 + r, sc = left + col - 1 + c;
      if (auto attr = state().override)
        s.put(sr, sc, ' ', *attr);
      else
        s.putChar(sr, sc, ' ');
    }
}

void displayText(int row, int col, std::string_view cp437) {
  auto [top, left] = origin();
  state().screen.text(top + row - 1, left + col - 1, cp437);
}

void displayText(int row, int col, std::string_view cp437, Attr attr) {
  auto [top, left] = origin();
  state().screen.text(top + row - 1, left + col - 1, cp437, attr);
}

void clearArea(int row, int col, int rows, int cols) {
  auto [top, left] = origin();
  for (int r = 0; r < rows; ++r) state().screen.fillChars(top + row - 1 + r, left + col - 1, cols, ' ');
}

void blankScreen() {
  // The whole screen, whichever window is open.
  Screen& s = state().screen;
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) {
      if (auto attr = state().override)
        s.put(r, c, ' ', *attr);
      else
        s.putChar(r, c, ' ');
    }
}

void scrollArea(int row, int col, int rows, int cols, int n) {
  if (n == 0 || rows <= 0 || cols <= 0) return;
  auto [top, left] = origin();
  Screen& s = state().screen;
  int r0 = top + row - 1, c0 = left + col - 1;
  // A scroll by more than the height counts as the full height: nothing is copied and every row is
  // blanked.
  int shift = std::min(std::abs(n), rows);
  if (n > 0) {
    // Top row first, so that each row is read before it is overwritten. With 5 rows and n = 2,
    // rows 2, 3, 4 go to 0, 1, 2, and then 3 and 4 are blanked.
    for (int r = 0; r + shift < rows; ++r) s.copyChars(r0 + r + shift, r0 + r, c0, cols);
    for (int r = rows - shift; r < rows; ++r) s.fillChars(r0 + r, c0, cols, ' ');
  } else {
    // Moving down needs the opposite order, bottom row first, for the same reason: with n = -2,
    // row 2 goes to 4, 1 to 3, 0 to 2.
    for (int r = rows - 1; r - shift >= 0; --r) s.copyChars(r0 + r - shift, r0 + r, c0, cols);
    for (int r = 0; r < shift; ++r) s.fillChars(r0 + r, c0, cols, ' ');
  }
}

void bell() { console().bell(); }

int keyWaiting() {
  present();
  return console().peekKey();
}

void waitForKey(long hundredths) {
  present();
  console().waitForKey(hundredths);
}

long timeOfDay() { return clock().hundredths(); }

void setHelpFile(const std::string& name) { state().helpFile = name; }
// The reference is to the stored string, so a later setHelpFile or installConsole changes what the
// caller holds.
const std::string& helpFile() { return state().helpFile; }
void setHelpFallback(const std::string& directory) { state().helpFallback = directory; }
const std::string& helpFallback() { return state().helpFallback; }

Window* currentWindow() { return state().windows.empty() ? nullptr : state().windows.back().window; }

void pushWindow(Window* w, int top, int left) { state().windows.push_back({w, top, left}); }

// A window that is not on the stack is ignored. Taking one from the middle leaves the newest
// window current, so the drawing origin does not move.
void popWindow(Window* w) {
  auto& ws = state().windows;
  auto it = std::find_if(ws.begin(), ws.end(), [w](const OpenWindow& o) { return o.window == w; });
  if (it == ws.end()) return;
  if (it + 1 != ws.end()) ++state().closedOutOfOrder;
  ws.erase(it);
}

int openWindowCount() { return static_cast<int>(state().windows.size()); }
long windowsClosedOutOfOrder() { return state().closedOutOfOrder; }

}  // namespace kx
