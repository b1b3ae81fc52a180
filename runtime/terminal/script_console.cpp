#include "runtime/terminal/script_console.h"

#include "runtime/terminal/cp437.h"

namespace kx {

void ScriptConsole::press(int key) { script_.push_back(Step{key, 0, {}}); }

void ScriptConsole::type(std::string_view utf8) {
  for (char c : utf8ToCp437(utf8)) press(static_cast<unsigned char>(c));
}

void ScriptConsole::pause(long hundredths) { script_.push_back(Step{0, hundredths, {}}); }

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

// Pauses at the head of the script let their time pass.
void ScriptConsole::passTime() {
  while (!script_.empty() && script_.front().key == 0) {
    clock_.advance(script_.front().hundredths);
    script_.pop_front();
  }
}

int ScriptConsole::readKey() {
  passTime();
  if (script_.empty()) throw ScriptExhausted{};
  const Step step = script_.front();
  script_.pop_front();
  if (step.key == kMouse) mouse_ = step.mouse;
  return step.key;
}

int ScriptConsole::peekKey() {
  return !script_.empty() && script_.front().key != 0 ? script_.front().key : 0;
}

int ScriptConsole::askOverChild(std::string_view line, Attr attr) {
  linesOverChild_.emplace_back(line);
  lineOverChildAttr_ = attr;
  return readKey();
}

void ScriptConsole::waitForKey(long hundredths) {
  if (peekKey()) return;
  if (script_.empty()) {
    // Nothing more is coming: the time simply passes.
    clock_.advance(hundredths);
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

}  // namespace kx
