/*
 * Turns a byte stream written for a terminal into a grid of cells that can be read back as text
 * and attribute numbers. feed() is a state machine over single bytes: plain characters go through
 * put(), while escape sequences gather their parameters in params_ until the final byte hands them
 * to csi(). These steps share the cursor, the pending wrap, the scrolling region and the current
 * attribute, which put() stamps on each cell it writes. at() checks no bounds, so the moves clamp
 * the cursor to the grid first.
 */
#include "bench/terminal_screen.h"

#include <algorithm>

namespace kx::bench {

namespace {

// A cell's colours and modes: the foreground and background colour (0-255, 256 the terminal's
// own) and the modes that change how it looks.
constexpr std::uint32_t kDefaultColour = 256;
// Bits 0-8 hold the foreground and bits 9-17 the background, nine bits each because 256 does not
// fit in eight; the modes start at bit 18 to stay clear of both.
constexpr std::uint32_t kBold = 1u << 18, kReverse = 1u << 19, kUnderline = 1u << 20, kBlink = 1u << 21,
                        kDim = 1u << 22;
constexpr std::uint32_t kDefaultAttr = kDefaultColour | kDefaultColour << 9;

// The old colour is masked out before the new one goes in. The new one is not masked, so a value
// above 511 would spill into the neighbouring bits.
std::uint32_t withForeground(std::uint32_t a, std::uint32_t fg) { return (a & ~0x1FFu) | fg; }
std::uint32_t withBackground(std::uint32_t a, std::uint32_t bg) { return (a & ~(0x1FFu << 9)) | bg << 9; }

// The DEC line-drawing set, for the letters curses sends after ESC ( 0.
char32_t lineDrawing(char32_t c) {
  switch (c) {
    case 'j': return U'┘';
    case 'k': return U'┐';
    case 'l': return U'┌';
    case 'm': return U'└';
    case 'n': return U'┼';
    case 'q': return U'─';
    case 't': return U'├';
    case 'u': return U'┤';
    case 'v': return U'┴';
    case 'w': return U'┬';
    case 'x': return U'│';
    case 'a': return U'▒';
    case '`': return U'◆';
    case '~': return U'·';
    default: return c;
  }
}

// Each continuation byte carries six bits, the lead byte the rest: U+2500 (─) becomes E2 94 80.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

// The scrolling region starts as the whole screen, from row 0 to rows - 1. Both sizes must be at
// least 1, or the clamps on the cursor have no valid range.
TerminalScreen::TerminalScreen(int rows, int cols)
    : rows_(rows), cols_(cols), cells_(std::size_t(rows) * cols, Cell{U' ', kDefaultAttr}), bottom_(rows - 1),
      attr_(kDefaultAttr), savedAttr_(kDefaultAttr) {}

std::string TerminalScreen::text(int row, int col, int count) const {
  std::string out;
  for (int c = col; c < col + count && c < cols_; ++c) appendUtf8(out, at(row, c).ch);
  return out;
}

std::uint32_t TerminalScreen::attr(int row, int col) const { return at(row, col).attr; }

std::string TerminalScreen::dump() const {
  std::string out;
  for (int r = 0; r < rows_; ++r) out += row(r) + "\n";
  return out;
}

// A target outside the grid stops at its edge, so callers pass sums such as r_ + n unchecked. A
// move also cancels a pending wrap, so the next character lands where the cursor was put.
void TerminalScreen::moveTo(int r, int c) {
  r_ = std::clamp(r, 0, rows_ - 1);
  c_ = std::clamp(c, 0, cols_ - 1);
  wrapNext_ = false;
}

void TerminalScreen::erase(int r, int from, int to) {
  // Erased cells take the background in use (xterm's "bce").
  const Cell blank{U' ', withForeground(attr_, kDefaultColour) & ~(kBold | kReverse | kUnderline | kBlink | kDim)};
  // The range is cut to the row, so a count reaching past the right edge is harmless.
  for (int c = std::max(0, from); c < std::min(cols_, to); ++c) at(r, c) = blank;
}

void TerminalScreen::scrollUp(int top, int bottom, int n) {
  for (int i = 0; i < n; ++i) {
    // Rows are copied from the top down, so each is read before it is overwritten. When n exceeds
    // the region's height, the region just ends up blank.
    for (int r = top; r < bottom; ++r)
      for (int c = 0; c < cols_; ++c) at(r, c) = at(r + 1, c);
    erase(bottom, 0, cols_);
  }
}

void TerminalScreen::scrollDown(int top, int bottom, int n) {
  for (int i = 0; i < n; ++i) {
    // Here the copy runs from the bottom up, for the same reason.
    for (int r = bottom; r > top; --r)
      for (int c = 0; c < cols_; ++c) at(r, c) = at(r - 1, c);
    erase(top, 0, cols_);
  }
}

// The column is kept. Only the region's last row scrolls; a cursor below the region moves down to
// the screen's last row and then stays there.
void TerminalScreen::lineFeed() {
  if (r_ == bottom_)
    scrollUp(top_, bottom_, 1);
  else if (r_ < rows_ - 1)
    ++r_;
}

void TerminalScreen::put(char32_t ch) {
  if (lineDrawing_) ch = lineDrawing(ch);
  // The wrap is delayed: on 80 columns the 80th character leaves the cursor in column 79 with
  // wrapNext_ set, and only an 81st moves to the next row. Wrapping at once would scroll the
  // screen when its bottom right cell is filled.
  if (wrapNext_) {
    c_ = 0;
    lineFeed();
    wrapNext_ = false;
  }
  at(r_, c_) = Cell{ch, attr_};
  // The character is kept after translation; the drawn symbols are not in lineDrawing()'s table,
  // so repeating one leaves it as it is.
  last_ = ch;
  if (c_ == cols_ - 1)
    wrapNext_ = true;
  else
    ++c_;
}

// A parameter that is missing, empty or 0 gives the default, so ESC [ A and ESC [ 0 A both move up
// one row.
int TerminalScreen::param(std::size_t i, int otherwise) const {
  return i < values_.size() && values_[i] > 0 ? values_[i] : otherwise;
}

void TerminalScreen::sgr() {
  if (values_.empty()) values_.push_back(0);
  for (std::size_t i = 0; i < values_.size(); ++i) {
    // An empty parameter counts as 0, which makes ESC [ m a full reset.
    const int v = values_[i] < 0 ? 0 : values_[i];
    // clang-format off
    if (v == 0) attr_ = kDefaultAttr;
    else if (v == 1) attr_ |= kBold;
    else if (v == 2) attr_ |= kDim;
    else if (v == 4) attr_ |= kUnderline;
    else if (v == 5) attr_ |= kBlink;
    else if (v == 7) attr_ |= kReverse;
    else if (v == 22) attr_ &= ~(kBold | kDim);
    else if (v == 24) attr_ &= ~kUnderline;
    else if (v == 25) attr_ &= ~kBlink;
    else if (v == 27) attr_ &= ~kReverse;
    else if (v >= 30 && v <= 37) attr_ = withForeground(attr_, v - 30);
    else if (v == 39) attr_ = withForeground(attr_, kDefaultColour);
    else if (v >= 40 && v <= 47) attr_ = withBackground(attr_, v - 40);
    else if (v == 49) attr_ = withBackground(attr_, kDefaultColour);
    else if (v >= 90 && v <= 97) attr_ = withForeground(attr_, v - 90 + 8);
    else if (v >= 100 && v <= 107) attr_ = withBackground(attr_, v - 100 + 8);
    else if ((v == 38 || v == 48) && i + 2 < values_.size() && values_[i + 1] == 5) {
      const std::uint32_t colour = std::uint32_t(std::clamp(values_[i + 2], 0, 255));
      attr_ = v == 38 ? withForeground(attr_, colour) : withBackground(attr_, colour);
      // Skips the two values used up by the colour. In 38;5;196 the 5 would otherwise be read
      // again as blink.
      i += 2;
    }
    // clang-format on
  }
}

void TerminalScreen::csi(char final) {
  // The parameters: numbers separated by ';' (or ':' inside a colour), empty ones -1.
  values_.clear();
  int v = -1;
  for (char ch : params_) {
    if (ch >= '0' && ch <= '9') {
      v = (v < 0 ? 0 : v * 10) + (ch - '0');
    } else if (ch == ';' || ch == ':') {
      values_.push_back(v);
      v = -1;
    }
  }
  // The last number has no separator after it. Pushing it even when empty means values_[0] exists
  // for the cases below that read it directly: "12;" gives 12 and -1.
  values_.push_back(v);
  if (private_) {
    // DECCKM: the cursor keys' application mode; the other private modes change nothing here.
    if ((final == 'h' || final == 'l') && std::find(values_.begin(), values_.end(), 1) != values_.end())
      appCursor_ = final == 'h';
    // Private sequences stop here, so one that ends in a letter used below does not run the
    // ordinary command.
    return;
  }
  const int n = param(0, 1);
  switch (final) {
    case 'H':
    // Positions arrive counted from 1 and are kept from 0: ESC [ 5;10 H goes to row 4, column 9.
    case 'f': moveTo(param(0, 1) - 1, param(1, 1) - 1); break;
    case 'A': moveTo(r_ - n, c_); break;
    case 'B': moveTo(r_ + n, c_); break;
    case 'C': moveTo(r_, c_ + n); break;
    case 'D': moveTo(r_, c_ - n); break;
    case 'E': moveTo(r_ + n, 0); break;
    case 'F': moveTo(r_ - n, 0); break;
    case 'G':
    case '`': moveTo(r_, n - 1); break;
    case 'd': moveTo(n - 1, c_); break;
    case 'J': {
      const int mode = values_[0] < 0 ? 0 : values_[0];
      if (mode == 0) {
        erase(r_, c_, cols_);
        for (int r = r_ + 1; r < rows_; ++r) erase(r, 0, cols_);
      } else if (mode == 1) {
        for (int r = 0; r < r_; ++r) erase(r, 0, cols_);
        erase(r_, 0, c_ + 1);
      } else {
        for (int r = 0; r < rows_; ++r) erase(r, 0, cols_);
      }
      break;
    }
    case 'K': {
      const int mode = values_[0] < 0 ? 0 : values_[0];
      if (mode == 0)
        erase(r_, c_, cols_);
      else if (mode == 1)
        erase(r_, 0, c_ + 1);
      else
        erase(r_, 0, cols_);
      break;
    }
    case 'X': erase(r_, c_, c_ + n); break;
    case '@': {
      // Copies from the right so that no cell is overwritten before it is read. With 80 columns,
      // the cursor at 10 and n = 3, cell 79 takes 76, down to 13 taking 10; then 10-12 are
      // blanked.
      for (int c = cols_ - 1; c >= c_ + n; --c) at(r_, c) = at(r_, c - n);
      erase(r_, c_, std::min(cols_, c_ + n));
      break;
    }
    case 'P': {
      for (int c = c_; c + n < cols_; ++c) at(r_, c) = at(r_, c + n);
      // With n larger than the rest of the row, cols_ - n falls left of the cursor; the max keeps
      // those cells from being erased.
      erase(r_, std::max(c_, cols_ - n), cols_);
      break;
    }
    case 'L':
      // Works on the rows from the cursor to the region's bottom, and does nothing when the cursor
      // is outside the region.
      if (r_ >= top_ && r_ <= bottom_) scrollDown(r_, bottom_, n);
      break;
    case 'M':
      if (r_ >= top_ && r_ <= bottom_) scrollUp(r_, bottom_, n);
      break;
    case 'S': scrollUp(top_, bottom_, n); break;
    case 'T': scrollDown(top_, bottom_, n); break;
    case 'r':
      top_ = std::clamp(param(0, 1) - 1, 0, rows_ - 1);
      // top_ is set first because it is the lower limit here, which keeps top_ <= bottom_ whatever
      // was sent.
      bottom_ = std::clamp(param(1, rows_) - 1, top_, rows_ - 1);
      moveTo(0, 0);
      break;
    case 'b':
      for (int i = 0; i < n; ++i) put(last_);
      break;
    case 'm': sgr(); break;
    case 's':
      savedR_ = r_;
      savedC_ = c_;
      break;
    case 'u': moveTo(savedR_, savedC_); break;
    case 'n':
      if (values_[0] == 6 && answer) answer("\x1b[" + std::to_string(r_ + 1) + ";" + std::to_string(c_ + 1) + "R");
      break;
    default: break;
  }
}

// State, parameters and a half-read character live in members, so a sequence may be split between
// two calls.
void TerminalScreen::feed(std::string_view bytes) {
  for (unsigned char b : bytes) {
    switch (state_) {
      case State::Ground:
        if (utf8Left_ > 0) {
          if ((b & 0xC0) == 0x80) {
            // Six more bits per byte: E2 94 80 builds 0x2, 0x94, then 0x2500, and put() runs once
            // none are left.
            utf8_ = utf8_ << 6 | (b & 0x3F);
            if (--utf8Left_ == 0) put(utf8_);
            continue;
          }
          utf8Left_ = 0;  // a broken sequence: the byte counts on its own
        }
        if (b == 0x1B) {
          state_ = State::Escape;
        } else if (b == '\r') {
          c_ = 0;
          wrapNext_ = false;
        } else if (b == '\n' || b == 0x0B || b == 0x0C) {
          lineFeed();
          // Cleared after the line feed; a wrap still pending would move the next character down a
          // second row.
          wrapNext_ = false;
        } else if (b == '\b') {
          moveTo(r_, c_ - 1);
        } else if (b == '\t') {
          // Tab stops are every 8 columns: column 3 goes to 8 and column 8 to 16, but no further
          // than the last column.
          moveTo(r_, std::min(cols_ - 1, (c_ / 8 + 1) * 8));
        } else if (b == 0x0E || b == 0x0F) {
          // Shifts to the second set and back: curses uses ESC ( for the line-drawing set.
        } else if (b >= 0xF0) {
          utf8_ = b & 0x07;
          utf8Left_ = 3;
        } else if (b >= 0xE0) {
          utf8_ = b & 0x0F;
          utf8Left_ = 2;
        } else if (b >= 0xC0) {
          utf8_ = b & 0x1F;
          utf8Left_ = 1;
        } else if (b >= 0x20 && b != 0x7F && b < 0x80) {
          put(b);
        }
        break;
      case State::Escape:
        // Set beforehand, so an escape not known here ends after this one byte.
        state_ = State::Ground;
        if (b == '[') {
          state_ = State::Csi;
          params_.clear();
          private_ = false;
        } else if (b == ']') {
          state_ = State::Osc;
        } else if (b == '(') {
          state_ = State::Charset;
        } else if (b == ')' || b == '*' || b == '+') {
          state_ = State::Charset;  // the other sets: read and forgotten below
          // A marker for the Charset state, which then leaves lineDrawing_ alone.
          params_ = "other";
        } else if (b == '7') {
          savedR_ = r_;
          savedC_ = c_;
          savedAttr_ = attr_;
        } else if (b == '8') {
          moveTo(savedR_, savedC_);
          attr_ = savedAttr_;
        } else if (b == 'D') {
          lineFeed();
        } else if (b == 'E') {
          c_ = 0;
          lineFeed();
        } else if (b == 'M') {
          if (r_ == top_)
            scrollDown(top_, bottom_, 1);
          else if (r_ > 0)
            --r_;
        } else if (b == 'c') {
          // The reset replaces the whole object, so the caller's callback is moved out first and
          // put back after.
          auto keep = std::move(answer);
          *this = TerminalScreen(rows_, cols_);
          answer = std::move(keep);
        }
        break;
      case State::Charset:
        if (params_ != "other") lineDrawing_ = b == '0';
        params_.clear();
        state_ = State::Ground;
        break;
      case State::Csi:
        if (b == '?' || b == '>' || b == '=') {
          private_ = true;
        } else if ((b >= '0' && b <= '9') || b == ';' || b == ':') {
          params_ += char(b);
        } else if (b >= 0x40 && b <= 0x7E) {
          // Bytes that are neither parameters nor a final byte, such as a space, are passed over
          // while the sequence goes on.
          csi(char(b));
          state_ = State::Ground;
        }
        break;
      case State::Osc:
        if (b == 0x07)
          state_ = State::Ground;
        else if (b == 0x1B)
          state_ = State::OscEscape;
        break;
      // An OSC string ends at BEL or at ESC \; after ESC, another byte returns to skipping the
      // string.
      case State::OscEscape: state_ = b == '\\' ? State::Ground : State::Osc; break;
    }
  }
}

}  // namespace kx::bench
