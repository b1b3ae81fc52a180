// The keys of the real CursesConsole on a pseudo-terminal: bytes as terminals send them go in,
// key codes come out, and whatever no key sends is swallowed whole.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/terminal/keys.h"
#include "tests/testing/pty_terminal.h"

namespace kx {
namespace {

using testing::PtyTerminal;

struct KeyCase {
  const char* what;
  std::string bytes;
  std::vector<int> keys;
  bool bell = false;
};

std::string paste() {
  std::string s;
  for (int i = 0; i < 40; ++i) s += "Caf\xC3\xA9 " + std::to_string(i) + "\t";
  return s;
}

std::vector<int> pastedKeys() {
  std::vector<int> keys;
  for (int i = 0; i < 40; ++i) {
    for (char c : "Caf") {
      if (c) keys.push_back(c);
    }
    keys.push_back(0x82);
    keys.push_back(' ');
    for (char c : std::to_string(i)) keys.push_back(c);
    keys.push_back(kTab);
  }
  return keys;
}

std::string longCsi() {
  std::string s = "\033[";
  for (int i = 0; i < 100; ++i) s += "1;";
  return s + "31m";
}

const std::vector<KeyCase>& keyCases() {
  // clang-format off
  static const std::vector<KeyCase> cases = {
      {"Up, application mode", "\033OA", {kUp}},
      {"Up, normal mode", "\033[A", {kUp}},
      {"Down", "\033OB", {kDown}},
      {"Left", "\033[D", {kLeft}},
      {"Right", "\033OC", {kRight}},
      {"Esc alone", "\033", {kEsc}},
      {"Enter as CR", "\r", {kEnter}},
      {"Enter as LF", "\n", {kEnter}},
      {"Backspace as ^H", "\b", {kBackspace}},
      {"Backspace as DEL", "\x7F", {kBackspace}},
      {"F1", "\033OP", {kF1}},
      {"F4", "\033OS", {kF4}},
      {"F10", "\033[21~", {kAccept}},
      {"Ctrl+C", "\x03", {kReject}},
      {"Ctrl+S", "\x13", {kAccept}},
      {"Ctrl+F", "\x06", {kCtrlF}},
      {"Ctrl+R", "\x12", {kCtrlR}},
      {"Ctrl+PgUp", "\033[5;5~", {kFirstPage}},
      {"Ctrl+PgDn", "\033[6;5~", {kLastPage}},
      {"Ctrl+Home", "\033[1;5H", {kFirstPage}},
      {"Ctrl+End", "\033[1;5F", {kLastPage}},
      {"PgUp", "\033[5~", {kPgUp}},
      {"PgDn", "\033[6~", {kPgDn}},
      {"Ins", "\033[2~", {kIns}},
      {"Del", "\033[3~", {kDel}},
      {"Home, vt220", "\033[1~", {kHome}},
      {"Home, xterm", "\033OH", {kHome}},
      {"End, vt220", "\033[4~", {kEnd}},
      {"End, xterm", "\033OF", {kEnd}},
      {"Tab", "\t", {kTab}},
      {"Shift+Tab", "\033[Z", {kShiftTab}},
      {"e acute", "\xC3\xA9", {0x82}},
      {"box corner", "\xE2\x95\x94", {0xC9}},
      {"euro: not in the code page", "\xE2\x82\xAC", {}, true},
      {"Ctrl+Shift+Up: unknown", "\033[1;6A", {}},
      {"F20: unknown", "\033[34;2~", {}},
      {"Ctrl+A: unknown", "\x01", {}},
      {"Esc, then Up at once", "\033\033OA", {kEsc, kUp}},
      {"Esc, then a letter at once", "\033x", {kEsc, 'x'}},
      {"unknown sequence, then a letter", "\033[99~y", {'y'}},
      {"a paste", paste(), pastedKeys()},
      // Whatever the terminal sends on its own is swallowed whole, and never reaches a field.
      {"CSI of 200 parameter bytes", longCsi(), {}},
      {"8-bit CSI", "\xC2\x9B" "31m", {}},
      {"8-bit CSI, then a letter", "\xC2\x9B" "1;2Hq", {'q'}},
      {"SS3, unknown", "\033O5z", {}},
      // A C1 control is the 7-bit sequence it stands for, as one byte (an 8-bit terminal, or raw
      // bytes typed) or as UTF-8: its sequence is swallowed, and a key's sequence is that key.
      {"8-bit SS3 A: Up", "\xC2\x8F" "A", {kUp}},
      {"8-bit CSI A: Up", "\xC2\x9B" "A", {kUp}},
      {"the byte 0x9B and 31m", "\x9B" "31m", {}},
      {"the byte 0x9B and A: Up", "\x9B" "A", {kUp}},
      {"the byte 0x9B and 5;5~: Ctrl+PgUp", "\x9B" "5;5~", {kFirstPage}},
      {"the byte 0x8F and S: F4", "\x8F" "S", {kF4}},
      {"the byte 0x9D: an OSC string", "\x9D" "0;title\a", {}},
      {"NEL and IND: controls of no key", "\x85\xC2\x84", {}},
      {"OSC ended by BEL", "\033]0;a title \xC3\xA9\a", {}},
      {"OSC ended by ST", "\033]11;rgb:0000/0000/0000\033\\", {}},
      {"DCS ended by ST", "\033P1$r0m\033\\", {}},
      {"APC and PM", "\033_kitty\033\\\033^private\033\\", {}},
      {"8-bit OSC ended by 8-bit ST", "\xC2\x9D" "0;t\xC2\x9C", {}},
      {"a string of 2000 bytes", "\033]2;" + std::string(2000, 'x') + "\a", {}},
      {"a string cut short by Up: the key counts", "\033]2;cut\033[A", {kUp}},
      {"X10 mouse report: a press and its release", "\033[M !!\033[M#!!", {kMouse}},
      {"X10 mouse report past column 95 (not UTF-8)", "\033[M \xA0!", {}},
      {"Alt+O: Esc and the letter", "\033O", {kEsc, 'O'}},
      {"Alt+P: Esc and the letter", "\033P", {kEsc, 'P'}},
      {"Latin-1 e acute: not UTF-8", "\xE9", {}, true},
      {"a lone continuation byte", "\xA9", {}, true},
      {"Ctrl+L: drawn again, no key", "\x0C", {}},
  };
  // clang-format on
  return cases;
}

void checkKeys(const char* type) {
  PtyTerminal t(type);
  long bells = t.bells();
  for (const KeyCase& c : keyCases()) {
    SCOPED_TRACE(std::string(type) + ": " + c.what);
    t.send(c.bytes);
    std::vector<int> got;
    for (std::size_t i = 0; i < c.keys.size(); ++i) got.push_back(t.nextKey());
    EXPECT_EQ(got, c.keys);
    // A key sent after the case comes next: the case left nothing behind and lost nothing after.
    t.send("!");
    EXPECT_EQ(t.nextKey(), '!');
    if (c.bell) {
      EXPECT_EQ(t.bellsReaching(bells + 1), bells + 1);
      bells = t.bells();
    }
  }
  t.finish();
  EXPECT_EQ(t.bells(), bells) << "a bell rang for a case that should not ring it";
}

// xterm-256color names the Ctrl keys in its description (kPRV5 ...).
TEST(KeyDecoder, XtermKeys) { checkKeys("xterm-256color"); }
// screen lacks them: the console teaches curses xterm's sequences.
TEST(KeyDecoder, ScreenKeys) { checkKeys("screen"); }

// A terminal, or a link, may send a key's bytes in more than one go: a pause shorter than the Esc
// delay keeps them one key, as does a burst of several keys.
TEST(KeyDecoder, AKeyInPiecesIsStillTheKey) {
  PtyTerminal t("xterm-256color");
  const std::string pgDn = "\033[6~";
  for (std::size_t cut = 1; cut < pgDn.size(); ++cut) {
    SCOPED_TRACE(cut);
    t.send(pgDn.substr(0, cut));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    t.send(pgDn.substr(cut));
    EXPECT_EQ(t.nextKey(), kPgDn);
  }
  t.send("\033[6~\033OB\033x\033[5;5~");
  for (int key : {kPgDn, kDown, kEsc, int('x'), kFirstPage}) EXPECT_EQ(t.nextKey(), key);
  t.finish();
}

// The Linux console's F1 is ESC [ [ A, which is not one escape sequence as xterm's keys are.
TEST(KeyDecoder, LinuxConsoleKeys) {
  PtyTerminal t("linux");
  t.send("\033[[A\033[A\033[6~\033[[D\033");
  for (int key : {kF1, kUp, kPgDn, kF4, kEsc}) EXPECT_EQ(t.nextKey(), key);
  t.finish();
}

}  // namespace
}  // namespace kx
