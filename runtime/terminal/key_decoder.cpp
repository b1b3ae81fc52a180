#define NCURSES_NOMACROS
#include "runtime/terminal/key_decoder.h"

#include <ncurses.h>

#include <cstdlib>

#include "runtime/terminal/cp437.h"
#include "runtime/terminal/keys.h"

namespace kx {

namespace {

struct Entry {
  int curses;
  int key;
};

const Entry kKeyTable[] = {
    {KEY_UP, kUp},
    {KEY_DOWN, kDown},
    {KEY_LEFT, kLeft},
    {KEY_RIGHT, kRight},
    {KEY_HOME, kHome},
    {KEY_END, kEnd},
    // Descriptions of vt220-like terminals call the keys that send ESC [1~ and ESC [4~ Find and
    // Select; on a PC keyboard they are Home and End.
    {KEY_FIND, kHome},
    {KEY_SELECT, kEnd},
    {KEY_PPAGE, kPgUp},
    {KEY_NPAGE, kPgDn},
    {KEY_IC, kIns},
    {KEY_DC, kDel},
    {KEY_BACKSPACE, kBackspace},
    {KEY_ENTER, kEnter},
    {KEY_BTAB, kShiftTab},
    {KEY_F(1), kF1},
    {KEY_F(3), kF3},
    {KEY_F(4), kF4},
    {KEY_F(10), kAccept},
};

// Sequences terminals send whatever their description says: the arrows in both cursor modes, and
// Home and End in the forms of xterm, vt220 and rxvt (tmux sends ESC [1~ and ESC [4~ under any
// TERM). Taught to curses only where the description leaves them free.
const struct {
  const char* seq;
  int curses;
} kExtraSequences[] = {
    {"\033[A", KEY_UP},    {"\033OA", KEY_UP},    {"\033[B", KEY_DOWN},  {"\033OB", KEY_DOWN},
    {"\033[C", KEY_RIGHT}, {"\033OC", KEY_RIGHT}, {"\033[D", KEY_LEFT},  {"\033OD", KEY_LEFT},
    {"\033[H", KEY_HOME},  {"\033OH", KEY_HOME},  {"\033[1~", KEY_HOME}, {"\033[7~", KEY_HOME},
    {"\033[F", KEY_END},   {"\033OF", KEY_END},   {"\033[4~", KEY_END},  {"\033[8~", KEY_END},
};

bool bound(int code) {
  char* s = keybound(code, 0);
  if (s == nullptr) return false;
  std::free(s);
  return true;
}

// A code curses has given to no sequence, for a key the terminal description lacks.
int freeCode() {
  for (int code = KEY_MAX + 1; code < KEY_MAX + 4096; ++code)
    if (!bound(code)) return code;
  return -1;
}

// The code of a Ctrl key that the terminal description may name (kPRV5 and its kin are extended
// capabilities, so curses allocates their codes when it reads the description). xterm's sequence
// is taught as well where it is free: terminals that lack the capability send it all the same.
int ctrlKeyCode(const char* capability, const char* xtermSequence) {
  int code = -1;
  const char* seq = tigetstr(capability);
  if (seq != nullptr && seq != reinterpret_cast<const char*>(-1) && *seq != '\0') {
    int c = key_defined(seq);
    if (c > 0) code = c;
  }
  int xterm = key_defined(xtermSequence);
  if (xterm > 0) return code > 0 ? code : xterm;
  if (xterm < 0) return code;  // a prefix of other keys' sequences: leave it to them
  if (code < 0) code = freeCode();
  if (code > 0 && define_key(xtermSequence, code) != OK) return -1;
  return code;
}

}  // namespace

KeyDecoder::KeyDecoder() {
  for (const auto& extra : kExtraSequences)
    if (key_defined(extra.seq) == 0) define_key(extra.seq, extra.curses);
  firstPage_[0] = ctrlKeyCode("kPRV5", "\033[5;5~");
  firstPage_[1] = ctrlKeyCode("kHOM5", "\033[1;5H");
  lastPage_[0] = ctrlKeyCode("kNXT5", "\033[6;5~");
  lastPage_[1] = ctrlKeyCode("kEND5", "\033[1;5F");
  // Descriptions name the start of the mouse's report (kmous: ESC [M, or ESC [< for SGR), and
  // curses then hands over KEY_MOUSE and leaves the report's bytes behind as typed characters.
  // Without it the whole report reaches EscapeSequence.
  define_key(nullptr, KEY_MOUSE);
}

DecodedKey KeyDecoder::fromKeyCode(int code) const {
  for (const Entry& e : kKeyTable)
    if (e.curses == code) return {e.key};
  for (int c : firstPage_)
    if (c > 0 && c == code) return {kFirstPage};
  for (int c : lastPage_)
    if (c > 0 && c == code) return {kLastPage};
  return {};
}

DecodedKey KeyDecoder::fromSequence(const std::string& seq) const {
  const int code = key_defined(seq.c_str());
  return code > 0 ? fromKeyCode(code) : DecodedKey{};
}

DecodedKey KeyDecoder::fromCharacter(wint_t ch) {
  switch (ch) {
    case '\r':
    case '\n': return {kEnter};
    case '\b':  // Ctrl+H, and Backspace on terminals set up the old way
    case 0x7F:  // what most terminals send for Backspace today
      return {kBackspace};
    case '\t': return {kTab};
    case 0x03:  // Ctrl+C: raw mode keeps it from becoming SIGINT
      return {kReject};
    case 0x13:  // Ctrl+S: raw mode keeps it from stopping the output
      return {kAccept};
    case 0x06: return {kCtrlF};
    case 0x12:  // Ctrl+R
      return {kCtrlR};
    case 0x14:  // Ctrl+T
      return {kCtrlT};
  }
  if (ch < 0x20 || (ch >= 0x80 && ch < 0xA0)) return {};  // other control characters
  auto byte = unicodeToCp437(static_cast<char32_t>(ch));
  if (byte && isCharacter(*byte)) return {*byte};
  return {kNoKey, true};
}

std::optional<EscapeSequence::Kind> EscapeSequence::afterEsc(int byte) {
  switch (byte) {
    case '[': return Kind::Csi;
    case 'O': return Kind::Ss3;
    case 'P':
    case ']':
    case '^':
    case '_':
    case 'X': return Kind::String;
  }
  return std::nullopt;
}

namespace {
constexpr int kBel = 0x07, kCan = 0x18, kSub = 0x1A, kEscByte = 0x1B;
bool parameterByte(int b) { return b >= 0x20 && b <= 0x3F; }  // intermediates included
bool finalByte(int b) { return b >= 0x40 && b <= 0x7E; }
}  // namespace

EscapeSequence::Step EscapeSequence::take(int byte) {
  switch (kind_) {
    case Kind::Csi: return csi(byte);
    case Kind::Ss3:
      // Some terminals put a modifier before the final byte (ESC O 5 P).
      if (parameterByte(byte)) return Step::More;
      return finalByte(byte) ? Step::Done : Step::Outside;
    case Kind::String:
      if (afterEscByte_) {
        if (byte == '\\') return Step::Done;  // ST
        endedByEsc_ = true;
        return Step::Outside;
      }
      if (afterC2_ && byte == 0x9C) return Step::Done;  // ST as a UTF-8 terminal sends it
      afterC2_ = byte == 0xC2;
      if (byte == kBel || byte == kCan || byte == kSub) return Step::Done;
      afterEscByte_ = byte == kEscByte;
      return Step::More;
  }
  return Step::Outside;
}

EscapeSequence::Step EscapeSequence::csi(int byte) {
  if (x10Count_ >= 0) {
    x10_[x10Count_++] = byte;
    return x10Count_ == 3 ? Step::Done : Step::More;
  }
  if (byte == kCan || byte == kSub) return Step::Done;  // they cancel a sequence
  if (parameterByte(byte)) {
    if (paramCount_ < kMouseParamsMax)
      params_[paramCount_++] = static_cast<char>(byte);
    else
      tooLong_ = true;
    return Step::More;
  }
  if (!finalByte(byte)) return Step::Outside;
  // CSI M with no parameters is the X10 report: three bytes follow, whatever their values.
  if (byte == 'M' && paramCount_ == 0) {
    x10Count_ = 0;
    return Step::More;
  }
  final_ = byte;
  return Step::Done;
}

std::optional<MouseReport> EscapeSequence::mouse() const {
  if (x10Count_ == 3) {
    const int b = x10_[0] - 32;
    // The X10 form has no release of its own: button 3 is "released".
    return MouseReport{b, x10_[1] - 32, x10_[2] - 32, (b & 3) == 3 && (b & 64) == 0};
  }
  if ((final_ != 'M' && final_ != 'm') || tooLong_ || paramCount_ < 6 || params_[0] != '<') return std::nullopt;
  int values[3] = {};
  int n = 0;
  bool digit = false;
  for (int i = 1; i < paramCount_; ++i) {
    const char c = params_[i];
    if (c >= '0' && c <= '9') {
      values[n] = values[n] * 10 + (c - '0');
      digit = true;
    } else if (c == ';' && digit && n < 2) {
      ++n;
      digit = false;
    } else {
      return std::nullopt;
    }
  }
  if (n != 2 || !digit) return std::nullopt;
  return MouseReport{values[0], values[1], values[2], final_ == 'm'};
}

bool DoubleClicks::press(int row, int col, long ms) {
  const bool completes = pending_ && row == row_ && col == col_ && ms >= ms_ && ms - ms_ <= kIntervalMs;
  pending_ = !completes;
  row_ = row;
  col_ = col;
  ms_ = ms;
  return completes;
}

std::optional<MouseEvent> mouseEventOf(const MouseReport& report, DoubleClicks& clicks, long ms) {
  constexpr int kModifiers = 4 | 8 | 16, kMotion = 32, kWheel = 64, kMoreButtons = 128;
  if (report.release || (report.button & (kMotion | kMoreButtons)) != 0) return std::nullopt;
  MouseEvent e{.row = report.y, .col = report.x};
  switch (report.button & ~kModifiers) {
    case 0:
      e.kind = clicks.press(report.y, report.x, ms) ? MouseEvent::Kind::DoubleClick : MouseEvent::Kind::Click;
      return e;
    case kWheel: e.kind = MouseEvent::Kind::WheelUp; return e;
    case kWheel + 1: e.kind = MouseEvent::Kind::WheelDown; return e;
  }
  return std::nullopt;  // the middle and right buttons, the wheel's sideways tilt
}

}  // namespace kx
