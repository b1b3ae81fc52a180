#pragma once
#include <memory>

#include "runtime/console.h"

namespace kx {

// The real terminal, through ncursesw: code page 437 cells drawn as their Unicode glyphs, PC colours
// mapped to the terminal's, the 80 x 25 screen centred on a larger terminal and a notice on a
// smaller one, keys decoded into key codes (key_decoder.h), a short Esc delay, and the terminal
// restored on every way out (destructor, halt, exception, SIGTERM, SIGHUP, SIGINT, SIGQUIT).
class CursesConsole : public Console {
 public:
  CursesConsole();
  ~CursesConsole() override;  // restores the terminal

  void present(const Screen& screen) override;
  int readKey() override;
  int peekKey() override;
  void waitForKey(long hundredths) override;
  void bell() override;
  void handOver() override;
  void takeBack(const Screen& screen) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kx
