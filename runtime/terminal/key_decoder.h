#pragma once
#include <cwchar>
#include <optional>
#include <string>

#include "runtime/terminal/console.h"

// Key translation for CursesConsole: what curses reads, turned into the key codes of keys.h.
namespace kx {

// What one read from curses gives.
struct DecodedKey {
  int key = 0;        // a key code of keys.h; 0 when the read gives the program no key
  bool bell = false;  // a typed character that code page 437 has no place for
};

class KeyDecoder {
 public:
  // Finds the codes curses gave the terminal's Ctrl+PgUp, Ctrl+PgDn, Ctrl+Home and Ctrl+End, and
  // teaches curses the sequences xterm sends for those (and for Home and End) where the terminal
  // description has none. Makes curses forget the mouse's sequence, so that mouse reports reach
  // EscapeSequence whole.
  // REQUIRES: a curses screen is current, with keypad on.
  KeyDecoder();

  // A function or editing key (wgetch gave a KEY_ code). Keys it does not know give no key.
  DecodedKey fromKeyCode(int code) const;
  // A character (a Unicode code point, put together from its UTF-8 bytes), other than Esc, which
  // starts sequences and is the reader's to judge.
  static DecodedKey fromCharacter(wint_t ch);
  // The key whose whole sequence this is ("\033[A"), as curses knows the keys; none for a sequence
  // of no key. For the 8-bit forms, which curses does not match itself: 0x9B A is Up.
  DecodedKey fromSequence(const std::string& seq) const;

 private:
  int firstPage_[2] = {-1, -1};  // Ctrl+PgUp, Ctrl+Home
  int lastPage_[2] = {-1, -1};   // Ctrl+PgDn, Ctrl+End
};

// A mouse report as the terminal sends it, in the terminal's cells counted from 1.
struct MouseReport {
  int button = 0;  // 0-2 a button, 64 and 65 the wheel; +4 Shift, +8 Alt, +16 Ctrl, +32 a motion
  int x = 0, y = 0;
  bool release = false;
};

// One escape sequence that a terminal sends, taken a byte at a time after its introducer, so that
// none of it ever arrives as typed keys, however long it is: CSI (ESC [ or the C1 control 0x9B,
// parameter and intermediate bytes 0x20-0x3F, a final byte 0x40-0x7E), SS3 (ESC O or 0x8F, and one
// final byte), the strings DCS, OSC, PM, APC and SOS (ESC P, ESC ], ESC ^, ESC _, ESC X or 0x90
// and kin, ended by BEL or ST), and the X10 mouse report (CSI M and three bytes of any value). It
// keeps only what a mouse report needs, so its memory does not grow with the sequence. A C1
// control stands for ESC and the byte 0x40 below it: its kind is afterEsc(control - 0x40).
class EscapeSequence {
 public:
  enum class Kind { Csi, Ss3, String };
  enum class Step {
    More,     // the byte belongs to the sequence, and more follows
    Done,     // the byte ended it
    Outside,  // the byte is no part of it: the sequence ended before it, and it is a key of its own
  };

  // The kind that the byte after ESC introduces ('[', 'O', 'P', ']', '^', '_', 'X').
  static std::optional<Kind> afterEsc(int byte);

  explicit EscapeSequence(Kind kind) : kind_(kind) {}
  Step take(int byte);
  // After Outside: the byte was preceded by an ESC that ended a string; that ESC starts what
  // follows as well.
  bool endedByEsc() const { return endedByEsc_; }
  // After Done: the mouse report the sequence was (SGR: CSI < b ; x ; y M, or m for a release;
  // X10: CSI M and the button, column and row, each plus 32).
  std::optional<MouseReport> mouse() const;

 private:
  Step csi(int byte);

  Kind kind_;
  // The parameter bytes of a CSI, while they may still be a mouse report's.
  static constexpr int kMouseParamsMax = 24;
  char params_[kMouseParamsMax] = {};
  int paramCount_ = 0;
  bool tooLong_ = false;
  int final_ = 0;
  int x10_[3] = {};
  int x10Count_ = -1;          // bytes of an X10 report taken; -1 when it is none
  bool afterEscByte_ = false;  // in a string: the byte before was ESC
  bool afterC2_ = false;       // in a string: the byte before was 0xC2 (U+009C, ST, is C2 9C)
  bool endedByEsc_ = false;
};

// Tells a double click from two clicks: a press of the left button on the cell of the one before,
// soon enough after it. A third press starts again with a click.
class DoubleClicks {
 public:
  static constexpr long kIntervalMs = 400;
  // Whether the press at this cell and time (in milliseconds) completes a double click.
  bool press(int row, int col, long ms);

 private:
  bool pending_ = false;  // the last press was a single click that a second one may complete
  int row_ = 0, col_ = 0;
  long ms_ = 0;
};

// The mouse event a report gives: a left click, or the wheel; anything else (other buttons, a
// release, a motion) gives none. The event's row and column are the terminal's, as reported.
std::optional<MouseEvent> mouseEventOf(const MouseReport& report, DoubleClicks& clicks, long ms);

}  // namespace kx
