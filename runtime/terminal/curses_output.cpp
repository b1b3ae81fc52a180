#include "runtime/terminal/curses_console_impl.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/terminal/cp437.h"

// The drawing: code page 437 cells as the terminal can show them (chooseGlyphs) in its colours,
// the 80 x 25 screen centred or through a view of 24 rows, and the size notice on a smaller one.
namespace kx {

using curses::capability;
using curses::kViewRows;
using curses::View;
using curses::withoutPadding;

namespace {

// Lines of the notice, each broken at blanks to fit the width.
std::vector<std::string> wrapped(const std::vector<std::string>& paragraphs, int width) {
  std::vector<std::string> lines;
  for (const std::string& p : paragraphs) {
    std::string rest = p;
    while (static_cast<int>(rest.size()) > width && width > 0) {
      std::size_t cut = rest.rfind(' ', static_cast<std::size_t>(width));
      if (cut == std::string::npos || cut == 0) cut = static_cast<std::size_t>(width);
      lines.push_back(rest.substr(0, cut));
      rest = rest.substr(cut + (rest[cut] == ' ' ? 1 : 0));
    }
    lines.push_back(rest);
  }
  return lines;
}

}  // namespace

const cchar_t& CursesConsole::Impl::look(const Cell& cell) {
  const std::size_t at = std::size_t(cell.attr) << 8 | cell.ch;
  if (!looked[at]) {
    const TerminalColours::Look& colour = colours->look(cell.attr);
    const curses::Glyph glyph = colour.blank ? curses::Glyph{} : glyphs[cell.ch];
    wchar_t text[2] = {glyph.ch, L'\0'};
    setcchar(&looks[at], text, colour.attrs | glyph.attrs, colour.pair, nullptr);
    looked.set(at);
  }
  return looks[at];
}

void CursesConsole::Impl::drawCell(int y, int x, const Cell& cell) {
  // At the terminal's bottom right corner this reports an error (the cursor cannot move on), but
  // the cell is drawn.
  mvwadd_wch(stdscr, y, x, &look(cell));
}

// A key changes a few rows of the screen: the others are skipped whole, and each run of changed
// cells goes to curses in one call, which neither moves the cursor nor works out each cell's width
// again (every glyph is one column wide).
void CursesConsole::Impl::drawRow(int y, int left, const Cell* now, const Cell* before) {
  if (drawn && std::equal(now, now + kScreenCols, before)) return;
  for (int c = 0; c < kScreenCols;) {
    if (drawn && now[c] == before[c]) {
      ++c;
      continue;
    }
    const int from = c;
    run.clear();
    for (; c < kScreenCols && (!drawn || !(now[c] == before[c])); ++c) run.push_back(look(now[c]));
    mvwadd_wchnstr(stdscr, y, left + from, run.data(), static_cast<int>(run.size()));
  }
}

void CursesConsole::Impl::showSizeNotice() {
  werase(stdscr);
  const std::vector<std::string> lines = wrapped(
      {"KX Shell needs a terminal of at least " + std::to_string(kScreenCols) + " x " + std::to_string(kViewRows) + ".",
       "This one is " + std::to_string(COLS) + " x " + std::to_string(LINES) + ".", "",
       "Make it larger, or press Ctrl+C to quit."},
      COLS);
  const int count = static_cast<int>(lines.size());
  const int top = std::max(0, (LINES - count) / 2);
  for (int i = 0; i < count; ++i) {
    int width = static_cast<int>(lines[i].size());
    mvwaddnstr(stdscr, top + i, std::max(0, (COLS - width) / 2), lines[i].c_str(), COLS);
  }
  curs_set(0);
  cursorShown = 0;
  drawn = false;
  noticeShown = true;
}

// A larger terminal shows the screen centred. One of 24 rows shows rows 2-25 while the cursor, the
// highlight or a status line is on row 25, and rows 1-24 otherwise: every screen keeps what the
// user works on in view, and row 25 holds nothing else that must be seen.
View CursesConsole::Impl::viewFor(const Screen& screen) const {
  View v;
  v.left = (COLS - kScreenCols) / 2;
  if (LINES >= kScreenRows) {
    v.top = (LINES - kScreenRows) / 2;
    return v;
  }
  const bool lastRow = (screen.cursorVisible() && screen.cursorRow() >= kScreenRows) ||
                       screen.highlightRow() == kScreenRows || screen.statusLine();
  v.rows = kViewRows;
  v.first = lastRow ? 2 : 1;
  return v;
}

void CursesConsole::Impl::show(const Screen& screen) {
  // On with the first screen after the console opens or takes the terminal back.
  setMouse(true);
  if (!fits()) {
    last = screen;  // kept for when the terminal grows
    if (behindCurses) {
      behindCurses = false;
      clearok(curscr, TRUE);
    }
    if (!noticeShown) showSizeNotice();
    wrefresh(stdscr);
    return;
  }
  const View v = viewFor(screen);
  if (!(v == view)) drawn = false;
  view = v;
  if (drawn && writeChanges(screen)) {
    last = screen;
    return;
  }
  showWithCurses(screen, true);
}

void CursesConsole::Impl::showWithCurses(const Screen& screen, bool mayWait) {
  const View v = view;
  if (behindCurses) {
    // Curses knows neither the cells written behind its back nor where the cursor went: it sends
    // the whole screen.
    behindCurses = false;
    clearok(curscr, TRUE);
    drawn = false;
  }
  if (!drawn) werase(stdscr);  // the margins of a larger terminal, or the notice
  for (int r = v.first; r < v.first + v.rows; ++r)
    drawRow(v.top + r - v.first, v.left, &screen.at(r, 1), &last.at(r, 1));
  last = screen;
  drawn = true;
  noticeShown = false;

  const int want = screen.cursorVisible() ? 1 : 0;
  if (want != cursorShown) {
    curs_set(want);
    cursorShown = want;
  }
  if (want) {
    int row = std::clamp(screen.cursorRow(), v.first, v.first + v.rows - 1);
    int col = std::clamp(screen.cursorCol(), 1, kScreenCols);
    wmove(stdscr, v.top + row - v.first, v.left + col - 1);
  }
  // A key typed ahead presents another screen at once: this one waits for it, as curses' own
  // look for type-ahead would have it, and the key wait's read draws what is left if that key
  // draws nothing.
  refreshPending = mayWait && typedAhead();
  if (!refreshPending) wrefresh(stdscr);
}

void CursesConsole::Impl::catchUpCurses() {
  if (!behindCurses || !fits()) return;
  showWithCurses(Screen(last), false);
}

void CursesConsole::Impl::prepareWrites() {
  writable = false;
  if (!utf8 || !capability("cup") || !capability("sgr0")) return;
  sgr0 = withoutPadding(tigetstr("sgr0"));
  const bool setaf = capability("setaf") && capability("setab");
  for (int a = 0; a < 256; ++a) {
    const TerminalColours::Look& look = colours->look(static_cast<Attr>(a));
    std::string& s = sgrOf[a];
    s = sgr0;
    for (const auto& [bit, cap] : {std::pair{unsigned(A_BOLD), "bold"}, std::pair{unsigned(A_REVERSE), "rev"}}) {
      if ((look.attrs & bit) == 0) continue;
      if (!capability(cap)) return;
      s += withoutPadding(tigetstr(cap));
    }
    if ((look.attrs & ~unsigned(A_BOLD | A_REVERSE)) != 0) return;
    if (look.pair != 0) {
      short f = -1, b = -1;
      if (!setaf || pair_content(look.pair, &f, &b) != OK) return;
      if (f >= 0) s += withoutPadding(tiparm(tigetstr("setaf"), f));
      if (b >= 0) s += withoutPadding(tiparm(tigetstr("setab"), b));
    }
  }
  for (int b = 0; b < 256; ++b) {
    // Every glyph of a UTF-8 terminal is a character of its own, one column wide.
    glyphBytes[b].clear();
    appendUtf8(glyphBytes[b], static_cast<char32_t>(glyphs[b].ch));
  }
  moves.clear();
  writable = true;
}

const std::string& CursesConsole::Impl::moveTo(int y, int x) {
  if (movesRows != LINES || movesCols != COLS) {
    moves.assign(static_cast<std::size_t>(LINES) * static_cast<std::size_t>(COLS), std::string());
    movesRows = LINES;
    movesCols = COLS;
  }
  std::string& m = moves[static_cast<std::size_t>(y) * static_cast<std::size_t>(COLS) + static_cast<std::size_t>(x)];
  if (m.empty()) m = withoutPadding(tiparm(tigetstr("cup"), y, x));
  return m;
}

std::string_view CursesConsole::Impl::glyphOf(const Cell& cell) const {
  return colours->look(cell.attr).blank ? std::string_view(" ") : std::string_view(glyphBytes[cell.ch]);
}

bool CursesConsole::Impl::writeChanges(const Screen& screen) {
  const int want = screen.cursorVisible() ? 1 : 0;
  if (!writable || want != cursorShown) return false;
  const View& v = view;
  frame.clear();
  int attr = -1;  // the terminal's attributes are curses' normal ones
  auto put = [&](const Cell& cell) {
    if (cell.attr != attr) {
      attr = cell.attr;
      frame += sgrOf[attr];
    }
    frame += glyphOf(cell);
  };
  for (int r = v.first; r < v.first + v.rows; ++r) {
    const Cell* now = &screen.at(r, 1);
    const Cell* before = &last.at(r, 1);
    int from = 0, to = kScreenCols;
    while (from < to && now[from] == before[from]) ++from;
    if (from == to) continue;
    while (now[to - 1] == before[to - 1]) --to;
    const int y = v.top + r - v.first;
    // The terminal's last cell could scroll it: curses knows how to fill that one.
    if (y == LINES - 1 && v.left + to == COLS) return false;
    frame += moveTo(y, v.left + from);
    for (int c = from; c < to; ++c) {
      if (now[c] == before[c]) {
        // Cells that stay are moved over where their text would be longer than the move (rows
        // of a list that scroll share much of their text).
        int end = c;
        std::size_t bytes = 0;
        for (; now[end] == before[end]; ++end) bytes += glyphOf(now[end]).size();
        const std::string& move = moveTo(y, v.left + end);
        if (bytes > move.size()) {
          frame += move;
          c = end;
        } else {
          // No shorter stretch of them is moved over either: they go as they are, measured once.
          for (; c + 1 < end; ++c) put(now[c]);
        }
      }
      put(now[c]);
    }
  }
  if (attr >= 0) frame += sgr0;
  if (want) {
    int row = std::clamp(screen.cursorRow(), v.first, v.first + v.rows - 1);
    int col = std::clamp(screen.cursorCol(), 1, kScreenCols);
    frame += moveTo(v.top + row - v.first, v.left + col - 1);
  }
  if (!frame.empty()) {
    std::fwrite(frame.data(), 1, frame.size(), out);
    std::fflush(out);
    behindCurses = true;
  }
  return true;
}

void CursesConsole::Impl::redrawAll() {
  drawn = false;
  noticeShown = false;
  cursorShown = -1;
  show(Screen(last));
}

void CursesConsole::present(const Screen& screen) { impl_->show(screen); }

void CursesConsole::bell() { beep(); }

}  // namespace kx
