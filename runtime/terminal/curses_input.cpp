#include "runtime/terminal/curses_console_impl.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cwchar>

#include "runtime/terminal/keys.h"

// The keys: bytes from curses put together into key codes, escape sequences swallowed whole, mouse
// reports placed on the screen, a look-ahead of keys read but not yet taken.
namespace kx {

using curses::Raw;

namespace {

// The key wait wakes this often to look at the signal flag.
constexpr int kWakeMs = 100;
// Ctrl+Z: raw mode keeps it from becoming SIGTSTP, and the console suspends itself.
constexpr int kCtrlZ = 0x1A;
// The sequence of a key is short; a longer one is no key's.
constexpr std::size_t kKeySequenceMax = 16;

using SteadyClock = std::chrono::steady_clock;

SteadyClock::time_point deadlineInMs(long ms) {
  return SteadyClock::now() + std::chrono::milliseconds(std::max(0L, ms));
}
SteadyClock::time_point deadlineIn(long hundredths) { return deadlineInMs(std::max(0L, hundredths) * 10); }

// What is left of the time until the deadline, at most one wake-up's worth. Rounded up: a wait of
// a millisecond or two must not end at once.
int msUntil(SteadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, kWakeMs));
}

long nowMs() {
  using namespace std::chrono;
  return static_cast<long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// A terminal closed without a SIGHUP reaching the program (its window shut while the shell
// ignores HUP): every read fails at once, for ever.
bool CursesConsole::Impl::inputGone() const {
  pollfd p{inFd, POLLIN, 0};
  if (poll(&p, 1, 0) != 1) return false;
  if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  // Readable with nothing to read is the end of the input.
  int waiting = 0;
  return (p.revents & POLLIN) != 0 && (ioctl(inFd, FIONREAD, &waiting) != 0 || waiting == 0);
}

bool CursesConsole::Impl::typedAhead() const {
  if (!pushed.empty() || !input.empty()) return true;
  pollfd p{inFd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// Bytes, not characters: curses stalls for good on a byte that is not UTF-8 (a Latin-1
// terminal's é, an X10 mouse report past column 95), so utf8() puts characters together.
std::optional<Raw> CursesConsole::Impl::readRaw(int ms) {
  if (!pushed.empty()) {
    Raw r = pushed.front();
    pushed.pop_front();
    return r;
  }
  if (ownReads) {
    bool quiet = false;
    if (std::optional<Raw> r = readOwn(ms, quiet)) return r;
    // Nothing came: curses still looks, for a resize it has been told of, a byte it holds, or
    // a terminal that is gone; a look that waits not at all leaves that to the next wait.
    if (quiet && ms == 0) return std::nullopt;
    ms = 0;
  }
  refreshPending = false;
  wtimeout(stdscr, ms);
  int c = wgetch(stdscr);
  if (c == ERR) {
    // The terminal is gone: the program ends as on a hang-up.
    if (inputGone()) stop(SIGHUP);
    return std::nullopt;
  }
  return Raw{c >= KEY_MIN, c};
}

// What the terminal sent, up to a burst at a time, within `ms`; none when nothing came (`quiet`)
// or the wait was cut short by a signal.
std::optional<Raw> CursesConsole::Impl::readOwn(int ms, bool& quiet) {
  // As curses' read would: what it was left to draw goes out before the next key, also one read
  // in the same burst, as the console's own writes that follow go from what curses drew.
  if (refreshPending) wrefresh(stdscr);
  refreshPending = false;
  if (input.empty()) {
    pollfd p{inFd, POLLIN, 0};
    const int ready = poll(&p, 1, ms);
    quiet = ready == 0;
    if (ready != 1 || (p.revents & POLLIN) == 0) return std::nullopt;
    unsigned char bytes[256];
    const ssize_t got = read(inFd, bytes, sizeof bytes);
    if (got <= 0) return std::nullopt;
    for (ssize_t i = 0; i < got; ++i) input.push_back(Raw{false, bytes[i]});
  }
  const Raw r = input.front();
  input.pop_front();
  return r;
}

// Whether every key the decoder knows is sent as one byte of its own or one whole CSI or SS3
// sequence, which skipSequence() puts together as curses would. Where one is not (the Linux
// console's F1 is ESC [ [ A), curses reads the keys.
bool CursesConsole::Impl::ownKeysFit() const {
  for (const char* name :
       {"kcuu1", "kcud1", "kcub1", "kcuf1", "khome", "kend", "kfnd", "kslt",  "kpp",   "knp",   "kich1", "kdch1",
        "kbs",   "kent",  "kcbt",  "kf1",   "kf3",   "kf4",  "kf10", "kPRV5", "kHOM5", "kNXT5", "kEND5"}) {
    if (!curses::capability(name)) continue;
    const std::string seq = tigetstr(name);
    if (seq.size() == 1) {
      if (seq != "\b" && seq != "\x7f") return false;
      continue;
    }
    std::optional<EscapeSequence::Kind> kind;
    if (seq.size() > 2 && seq[0] == '\033') kind = EscapeSequence::afterEsc(static_cast<unsigned char>(seq[1]));
    if (!kind || *kind == EscapeSequence::Kind::String) return false;
    EscapeSequence parsed(*kind);
    for (std::size_t i = 2; i < seq.size(); ++i) {
      const EscapeSequence::Step step = parsed.take(static_cast<unsigned char>(seq[i]));
      if ((step == EscapeSequence::Step::Done) != (i + 1 == seq.size()) || step == EscapeSequence::Step::Outside)
        return false;
    }
  }
  return true;
}

// The next key within `ms`, or 0 when none came. Behind the size notice no key acts, as the user
// cannot see what it would do; only Ctrl+C does, and ends the program.
int CursesConsole::Impl::nextKey(int ms) {
  int key = decode(ms);
  if (key == kNoKey || fits()) return key;
  if (key == kReject) stop(SIGINT);
  return kNoKey;
}

// The next key within `ms`, or 0 when none came. Reads that give no key (an unknown key, a
// character outside the code page, a resize, an escape sequence) do not end the wait early when
// more is waiting.
int CursesConsole::Impl::decode(int ms) {
  for (int wait = ms;; wait = 0) {
    std::optional<Raw> r = readRaw(wait);
    if (!r) return kNoKey;
    if (int key = interpret(*r)) return key;
  }
}

int CursesConsole::Impl::interpret(const Raw& raw) {
  if (raw.code) {
    if (raw.value == KEY_RESIZE) {
      redrawAll();
      return kNoKey;
    }
    return decoder->fromKeyCode(raw.value).key;
  }
  if (raw.value == 033) return afterEsc();
  if (raw.value == 0x0C) {
    // Ctrl+L: the whole screen again, over whatever else was written to the terminal.
    clearok(curscr, TRUE);
    redrawAll();
    return kNoKey;
  }
  if (raw.value == kCtrlZ) {
    // Taken up by the next key wait proper: not inside a wait for a busy file, which may hold it.
    curses::gSuspend = 1;
    return kNoKey;
  }
  if (raw.value >= 0x80) return utf8 ? utf8Char(raw.value) : localeChar(raw.value);
  DecodedKey d = KeyDecoder::fromCharacter(static_cast<wint_t>(raw.value));
  if (d.bell) beep();
  return d.key;
}

// curses hands back Esc on its own when it waited out the Esc delay, and also when the bytes after
// it match no key it knows. In the second case they are a sequence the terminal description leaves
// out (Ctrl+Shift+arrows, F13, focus reports, the mouse ...): swallow it, so it does not arrive as
// Esc and a row of characters.
int CursesConsole::Impl::afterEsc() {
  // Read by the console, the Esc has not been waited after as curses waits.
  std::optional<Raw> next = readRaw(ownReads ? escDelayMs : 0);
  if (!next) return kEsc;
  std::optional<EscapeSequence::Kind> kind;
  if (!next->code) kind = EscapeSequence::afterEsc(next->value);
  if (!kind) {
    // Esc followed at once by another key: both count (a paste, or a script typing fast).
    pushBack(*next);
    return kEsc;
  }
  // ESC O, ESC P ... with nothing after them are Alt and a letter: Esc, then the letter. ESC [ is
  // swallowed all the same.
  // A key's sequence that the console read itself is the key, as curses would have matched it.
  std::string spelled{'\033', static_cast<char>(next->value)};
  return skipSequence(EscapeSequence(*kind), *kind == EscapeSequence::Kind::Csi ? std::nullopt : next,
                      ownReads && *kind != EscapeSequence::Kind::String ? &spelled : nullptr);
}

// A byte of 0x80 or more starts a UTF-8 character; one that is not UTF-8 rings the bell, but for a
// lone byte of 0x80-0x9F, which no UTF-8 character starts with: a C1 control.
int CursesConsole::Impl::utf8Char(int lead) {
  if (lead < 0xA0) return c1Control(lead);
  const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  const char32_t lowest[] = {0, 0x80, 0x800, 0x10000};
  char32_t ch = static_cast<char32_t>(lead & (0x3F >> more));
  bool valid = lead >= 0xC2 && lead <= 0xF4;
  for (int i = 0; valid && i < more; ++i) {
    std::optional<Raw> r = readRaw(escDelayMs);
    if (!r) {
      valid = false;
    } else if (r->code || (r->value & 0xC0) != 0x80) {
      pushBack(*r);  // a key of its own
      valid = false;
    } else {
      ch = (ch << 6) | static_cast<char32_t>(r->value & 0x3F);
    }
  }
  if (!valid || ch < lowest[more] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
    beep();
    return kNoKey;
  }
  return characterKey(ch);
}

// A byte of 0x80 or more from a terminal that is not UTF-8: a character of the locale's set (a
// Latin-1 terminal's é is the one byte 0xE9), or a C1 control (the 8-bit sets have them at
// 0x80-0x9F; ASCII has nothing there); anything else rings the bell.
int CursesConsole::Impl::localeChar(int lead) {
  std::mbstate_t state{};
  wchar_t wc = 0;
  char byte = static_cast<char>(lead);
  std::size_t n = std::mbrtowc(&wc, &byte, 1, &state);
  // A character of several bytes (EUC, GB18030) takes the bytes that follow at once.
  while (n == static_cast<std::size_t>(-2)) {
    std::optional<Raw> r = readRaw(escDelayMs);
    if (!r || r->code) {
      if (r) pushBack(*r);
      break;
    }
    byte = static_cast<char>(r->value);
    n = std::mbrtowc(&wc, &byte, 1, &state);
  }
  if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
    if (lead < 0xA0) return c1Control(lead);
    beep();
    return kNoKey;
  }
  return characterKey(static_cast<char32_t>(wc));
}

// A character that the terminal sent; U+0080-U+009F are the C1 controls.
int CursesConsole::Impl::characterKey(char32_t ch) {
  if (ch >= 0x80 && ch < 0xA0) return c1Control(static_cast<int>(ch));
  DecodedKey d = KeyDecoder::fromCharacter(static_cast<wint_t>(ch));
  if (d.bell) beep();
  return d.key;
}

// A C1 control is the 7-bit sequence it stands for: ESC and the byte 0x40 below it (0x9B CSI is
// ESC [, 0x8F SS3 is ESC O). One that starts a sequence takes the sequence whole, and a key's
// sequence gives that key (0x9B A is Up); the others (IND, NEL, ST ...) are no key's, and give none.
int CursesConsole::Impl::c1Control(int control) {
  const int final = control - 0x40;
  std::optional<EscapeSequence::Kind> kind = EscapeSequence::afterEsc(final);
  if (!kind) return kNoKey;
  std::string spelled{'\033', static_cast<char>(final)};
  return skipSequence(EscapeSequence(*kind), std::nullopt, &spelled);
}

// Reads the rest of an escape sequence. A pause longer than the Esc delay ends it: right after
// the introducer, what was read is a key of its own (`introducer`, after an Esc); later, the
// sequence is dropped. Gives kMouse for a mouse report the program takes; with `spelled` (the
// 7-bit form of its introducer, which grows by every byte taken), the key of a key's sequence;
// else no key.
int CursesConsole::Impl::skipSequence(EscapeSequence seq, std::optional<Raw> introducer, std::string* spelled) {
  for (bool first = true;; first = false) {
    std::optional<Raw> r = readRaw(escDelayMs);
    if (!r || r->code) {
      if (r) pushBack(*r);
      if (first && introducer) {
        pushBack(*introducer);
        return kEsc;
      }
      return kNoKey;
    }
    const EscapeSequence::Step step = seq.take(r->value);
    if (spelled != nullptr && spelled->size() <= kKeySequenceMax) *spelled += static_cast<char>(r->value);
    switch (step) {
      case EscapeSequence::Step::More: continue;
      case EscapeSequence::Step::Outside:
        pushBack(*r);
        if (seq.endedByEsc()) pushBack(Raw{false, 033});
        return kNoKey;
      case EscapeSequence::Step::Done:
        if (auto report = seq.mouse()) return mouseKey(*report);
        if (spelled != nullptr && spelled->size() <= kKeySequenceMax) return decoder->fromSequence(*spelled).key;
        return kNoKey;
    }
  }
}

// A mouse report as an event on the screen: none for a report the program does not act on, one
// outside the screen or behind the size notice, or any while the mouse is off (another program
// may have left the terminal reporting it).
int CursesConsole::Impl::mouseKey(const MouseReport& report) {
  std::optional<MouseEvent> e = mouseEventOf(report, clicks, nowMs());
  if (!e || !options.mouse || !fits() || noticeShown) return kNoKey;
  const int row = e->row - 1 - view.top + view.first;
  const int col = e->col - 1 - view.left + 1;
  if (row < view.first || row >= view.first + view.rows || col < 1 || col > kScreenCols) return kNoKey;
  e->row = row;
  e->col = col;
  decodedMouse = *e;
  return kMouse;
}

int CursesConsole::readKey() {
  Impl& m = *impl_;
  for (;;) {
    m.attend();
    if (!m.ahead.empty()) {
      const Impl::Ahead next = m.ahead.front();
      m.ahead.pop_front();
      m.mouse = next.mouse;
      return next.key;
    }
    if (int key = m.nextKey(kWakeMs)) {
      m.mouse = m.decodedMouse;
      return key;
    }
  }
}

int CursesConsole::peekKey() {
  Impl& m = *impl_;
  m.attend();
  if (m.ahead.empty()) {
    if (int key = m.nextKey(0)) m.ahead.push_back({key, m.decodedMouse});
  }
  return m.ahead.empty() ? kNoKey : m.ahead.front().key;
}

void CursesConsole::waitForKey(long hundredths) {
  Impl& m = *impl_;
  const SteadyClock::time_point deadline = deadlineIn(hundredths);
  for (;;) {
    m.attend();
    if (!m.ahead.empty()) return;
    const int ms = msUntil(deadline);
    if (int key = m.nextKey(ms)) m.ahead.push_back({key, m.decodedMouse});
    if (m.ahead.empty() && ms == 0) return;
  }
}

bool CursesConsole::awaitKey(int key, long hundredths) { return awaitKeyMs(key, std::max(0L, hundredths) * 10); }

bool CursesConsole::awaitKeyMs(int key, long ms) {
  Impl& m = *impl_;
  auto it = std::find_if(m.ahead.begin(), m.ahead.end(), [key](const Impl::Ahead& a) { return a.key == key; });
  if (it != m.ahead.end()) {
    m.ahead.erase(it);
    return true;
  }
  const SteadyClock::time_point deadline = deadlineInMs(ms);
  for (;;) {
    m.checkSignal();
    const int ms = msUntil(deadline);
    if (int got = m.nextKey(ms)) {
      if (got == key) return true;
      m.ahead.push_back({got, m.decodedMouse});
    } else if (ms == 0) {
      return false;
    }
  }
}

MouseEvent CursesConsole::mouse() const { return impl_->mouse; }

}  // namespace kx
