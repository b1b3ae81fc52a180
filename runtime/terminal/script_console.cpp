#include "runtime/terminal/script_console.h"

#include "runtime/terminal/cp437.h"

namespace kx {

void ScriptConsole::press(int key) { script_.push_back(Step{key, 0, {}}); }

void ScriptConsole::type(std::string_view utf8) {
  for (char c : utf8ToCp437(utf8)) press(static_cast<unsigned char>(c));
}

void ScriptConsole::pause(long hundredths) { script_.push_back(Step{0, hundredths, {}}); }

void ScriptConsole::act(std::function<void()> action) { script_.push_back(Step{0, 0, {}, std::move(action)}); }

void ScriptConsole::mouseEvent(MouseEvent::Kind kind, int row, int col) {
  script_.push_back(Step{kMouse, 0, MouseEvent{kind, row, col}});
}
void ScriptConsole::click(int row, int col) { mouseEvent(MouseEvent::Kind::Click, row, col); }
void ScriptConsole::doubleClick(int row, int col) {
  click(row, col);
  mouseEvent(MouseEvent::Kind::DoubleClick, row, col);
}
void ScriptConsole::wheelUp(int row, int col) { mouseEvent(MouseEvent::Kind::WheelUp, row, col); }
void ScriptConsole::wheelDown(int row, int col) { mouseEvent(MouseEvent::Kind::WheelDown, row, col); }

bool ScriptConsole::exhausted() const { return script_.empty(); }

void ScriptConsole::present(const Screen& screen) {
  if (frames_.empty() || !(frames_.back() == screen)) frames_.push_back(screen);
}

bool ScriptConsole::actNow() {
  if (script_.empty() || !script_.front().action) return false;
  // Off the script first: the action may add to it.
  std::function<void()> action = std::move(script_.front().action);
  script_.pop_front();
  action();
  return true;
}

// Pauses at the head of the script let their time pass.
void ScriptConsole::passTime() {
  while (!script_.empty() && script_.front().key == 0) {
    if (actNow()) continue;
    clock_.advance(script_.front().hundredths);
    script_.pop_front();
  }
}

void ScriptConsole::idle(long hundredths) {
  constexpr long kLongestIdle = 360000;  // an hour: nothing will ever come
  clock_.advance(hundredths);
  idle_ += hundredths;
  if (idle_ > kLongestIdle) {
    idle_ = 0;
    throw ScriptExhausted{};
  }
}

int ScriptConsole::readKey() {
  idle_ = 0;
  passTime();
  if (script_.empty()) throw ScriptExhausted{};
  const Step step = script_.front();
  script_.pop_front();
  if (step.key == kMouse) mouse_ = step.mouse;
  return step.key;
}

int ScriptConsole::peekKey() { return !script_.empty() && script_.front().key != 0 ? script_.front().key : 0; }

int ScriptConsole::askOverChild(std::string_view line, Attr attr) {
  linesOverChild_.emplace_back(line);
  lineOverChildAttr_ = attr;
  return readKey();
}

void ScriptConsole::waitForKey(long hundredths) {
  while (actNow()) {
  }
  if (peekKey()) return;
  if (script_.empty()) {
    // Nothing more is coming: the time simply passes, and a wait that never ends ends the run.
    idle(hundredths);
    return;
  }
  Step& p = script_.front();
  if (p.hundredths <= hundredths) {
    clock_.advance(p.hundredths);
    script_.pop_front();
  } else {
    clock_.advance(hundredths);
    p.hundredths -= hundredths;
  }
}

bool ScriptConsole::awaitKey(int key, long hundredths) {
  long left = hundredths;
  for (auto it = script_.begin(); it != script_.end();) {
    if (it->action) {
      std::function<void()> action = std::move(it->action);
      it = script_.erase(it);
      // The action may add to the script: walk on from the same place.
      const auto at = it - script_.begin();
      idle_ = 0;
      action();
      it = script_.begin() + at;
    } else if (it->key == key) {
      script_.erase(it);
      idle_ = 0;
      return true;
    } else if (it->key != 0) {
      ++it;  // typed meanwhile: it waits its turn
    } else if (it->hundredths <= left) {
      left -= it->hundredths;
      clock_.advance(it->hundredths);
      it = script_.erase(it);
    } else {
      it->hundredths -= left;
      clock_.advance(left);
      idle_ = 0;
      return false;
    }
  }
  // Nothing more is coming within the wait: the time simply passes.
  idle(left);
  return false;
}

}  // namespace kx
