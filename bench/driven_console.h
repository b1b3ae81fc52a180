#pragma once
#include <functional>
#include <vector>

#include "runtime/terminal/script_console.h"

namespace kx::bench {

// A ScriptConsole fed while the procedure runs: whenever the procedure asks for a key and the
// script is empty, onIdle queues what comes next (a benchmark measures between two such calls),
// and onRead sees every key as the procedure takes it. Screens go to `mirror` when one is given,
// else nowhere: a long run keeps no frames.
class DrivenConsole : public ScriptConsole {
 public:
  explicit DrivenConsole(FakeClock& clock) : ScriptConsole(clock) {}

  std::function<void(DrivenConsole&)> onIdle;
  std::function<void()> onRead;
  Console* mirror = nullptr;

  void present(const Screen& screen) override {
    if (mirror) mirror->present(screen);
  }
  int readKey() override {
    if (exhausted() && onIdle) onIdle(*this);
    const int key = ScriptConsole::readKey();
    if (onRead) onRead();
    return key;
  }
  // A list waiting for its next key looks at its file now and then: the next key comes here.
  void idleWait(long hundredths) override {
    if (exhausted() && onIdle) return onIdle(*this);
    ScriptConsole::idleWait(hundredths);
  }
  void pressAll(const std::vector<int>& keys) {
    for (int k : keys) press(k);
  }
};

}  // namespace kx::bench
