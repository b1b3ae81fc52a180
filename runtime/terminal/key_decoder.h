#pragma once
#include <cwchar>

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
  // description has none.
  // REQUIRES: a curses screen is current, with keypad on.
  KeyDecoder();

  // A function or editing key (get_wch gave KEY_CODE_YES). Keys it does not know give no key.
  DecodedKey fromKeyCode(int code) const;
  // A character (get_wch gave OK), other than Esc, which starts sequences and is the reader's to
  // judge.
  static DecodedKey fromCharacter(wint_t ch);

 private:
  int firstPage_[2] = {-1, -1};  // Ctrl+PgUp, Ctrl+Home
  int lastPage_[2] = {-1, -1};   // Ctrl+PgDn, Ctrl+End
};

}  // namespace kx
