#pragma once
#include <functional>
#include <vector>

#include "runtime/terminal/script_console.h"

namespace kx::bench {

// A ScriptConsole fed while the procedure runs: whenever the procedure asks for a key and the
// script is empty, onIdle queues what comes next (a benchmark measures between two such calls).
// Screens go to `mirror` when one is given, else nowhere: a long run keeps no frames.
class DrivenConsole : public ScriptConsole {
 public:
  explicit DrivenConsole(FakeClock& clock) : ScriptConsole(clock) {}

  std::function<void(DrivenConsole&)> onIdle;
  Console* mirror = nullptr;

  void present(const Screen& screen) override {
    if (mirror) mirror->present(screen);
  }
  int readKey() override {
    if (exhausted() && onIdle) onIdle(*this);
    return ScriptConsole::readKey();
  }
  void pressAll(const std::vector<int>& keys) {
    for (int k : keys) press(k);
  }
};

}  // namespace kx::bench
