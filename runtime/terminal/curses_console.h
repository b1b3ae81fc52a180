#pragma once
#include <cstdio>
#include <functional>
#include <memory>

#include "runtime/terminal/console.h"

namespace kx {

// The real terminal, through ncursesw: code page 437 cells drawn as their Unicode glyphs, PC colours
// mapped to the terminal's, the 80 x 25 screen centred on a larger terminal, through a view of 24
// rows on a terminal of 24, and a notice on a smaller one; keys decoded into key codes
// (key_decoder.h) and escape sequences swallowed whole, a short Esc delay, the mouse, Ctrl+L to
// draw everything again, and the terminal restored on every way out (destructor, halt, exception,
// every signal whose default ends the process, a terminal that has gone away). Ctrl+Z (and SIGTSTP)
// gives the terminal back to the shell as on exit and stops the job; once it goes on, the whole
// screen comes back as it was. A locale that names a character set other than UTF-8 gets the
// frames in the terminal's own line drawing and the other glyphs as its set has them, or as ASCII.
struct CursesOptions {
  bool mouse = true;  // clicks and the wheel reach the fields; off for people who select text with it
  // For tests: stands in for stopping the job on Ctrl+Z (SIGTSTP to the process group, which only
  // the shell's fg ends), called with the terminal given back; the terminal is taken again once it
  // returns.
  std::function<void()> stopJob;
};

class CursesConsole : public Console {
 public:
  using Options = CursesOptions;

  // On the program's own terminal (standard input and output).
  // Throws std::runtime_error with a message for the user when either is not a terminal or the
  // terminal type is unknown. Only one CursesConsole may live at a time; another can be made once
  // it is gone.
  explicit CursesConsole(Options options = {});
  // On another terminal, such as a pseudo-terminal or a recording of one: curses reads keys from
  // `in` and writes to `out`. The terminal type is `terminalType`, or TERM when none is given.
  CursesConsole(std::FILE* in, std::FILE* out, const char* terminalType = nullptr, Options options = {});
  ~CursesConsole() override;  // restores the terminal

  void present(const Screen& screen) override;
  int readKey() override;
  int peekKey() override;
  void waitForKey(long hundredths) override;
  bool awaitKey(int key, long hundredths) override;
  bool awaitKeyMs(int key, long ms) override;
  MouseEvent mouse() const override;
  void bell() override;
  void handOver() override;
  int askOverChild(std::string_view line, Attr attr) override;
  void takeBack(const Screen& screen) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kx
