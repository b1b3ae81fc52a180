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

DecodedKey KeyDecoder::fromCharacter(wint_t ch) {
  switch (ch) {
    case '\r':
    case '\n':
      return {kEnter};
    case '\b':  // Ctrl+H, and Backspace on terminals set up the old way
    case 0x7F:  // what most terminals send for Backspace today
      return {kBackspace};
    case '\t':
      return {kTab};
    case 0x03:  // Ctrl+C: raw mode keeps it from becoming SIGINT
      return {kReject};
    case 0x13:  // Ctrl+S: raw mode keeps it from stopping the output
      return {kAccept};
  }
  if (ch < 0x20 || (ch >= 0x80 && ch < 0xA0)) return {};  // other control characters
  auto byte = unicodeToCp437(static_cast<char32_t>(ch));
  if (byte && isCharacter(*byte)) return {*byte};
  return {kNoKey, true};
}

}  // namespace kx
