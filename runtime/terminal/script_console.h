#pragma once
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/terminal/clock.h"
#include "runtime/terminal/console.h"

namespace kx {

// Thrown when a scripted test runs out of keys, so a procedure under test unwinds instead of hanging.
struct ScriptExhausted {};

// The tests' console: keys come from a script, time from a FakeClock, and every screen presented
// is kept so a test can look at what the user saw along the way.
class ScriptConsole : public Console {
 public:
  explicit ScriptConsole(FakeClock& clock) : clock_(clock) {}

  // The script.
  void press(int key);
  void type(std::string_view utf8);  // each character as its code page 437 key code
  void pause(long hundredths);       // time passes before the next key
  // Something that happens meanwhile (another program writes a file), once the script gets here:
  // when the key before it has been read, or when a wait has passed the pauses before it.
  void act(std::function<void()> action);
  // Mouse events, at a screen row and column, as the real console gives them: a double click is
  // a click and then the double click that completes it.
  void click(int row, int col);
  void doubleClick(int row, int col);
  void wheelUp(int row, int col);
  void wheelDown(int row, int col);
  void mouseEvent(MouseEvent::Kind kind, int row, int col);  // one event alone

  void present(const Screen& screen) override;
  int readKey() override;
  int peekKey() override;
  void waitForKey(long hundredths) override;
  // The keys before the first pause are the type-ahead; the pauses after them pass as the wait's
  // time does, and the keys behind each pause arrive as it ends. Waits that go past the end of the
  // script for more than an hour of its clock end with ScriptExhausted: nothing will ever come.
  bool awaitKey(int key, long hundredths) override;
  MouseEvent mouse() const override { return mouse_; }
  void bell() override { ++bells_; }
  void handOver() override {
    ++handOvers_;
    shownAtHandOver_ = frames_.empty() ? Screen() : frames_.back();
  }
  // Keeps the line (a test reads it with linesOverChild()) and reads the next key of the script.
  int askOverChild(std::string_view line, Attr attr) override;
  void takeBack(const Screen& screen) override { present(screen); }

  int bells() const { return bells_; }
  int handOvers() const { return handOvers_; }
  // What the terminal showed when it was last handed to a child program.
  const Screen& shownAtHandOver() const { return shownAtHandOver_; }
  // Every line shown over a child's output, oldest first, and the colour of the last.
  const std::vector<std::string>& linesOverChild() const { return linesOverChild_; }
  Attr lineOverChildAttr() const { return lineOverChildAttr_; }
  bool exhausted() const;
  // Every distinct screen presented, oldest first.
  const std::vector<Screen>& frames() const { return frames_; }

 private:
  struct Step {
    int key;  // 0: a pause, or an action
    long hundredths;
    MouseEvent mouse;  // when key is kMouse
    std::function<void()> action;
  };
  void passTime();
  // Runs the action at the head of the script, if one is there.
  bool actNow();
  void idle(long hundredths);

  FakeClock& clock_;
  std::deque<Step> script_;
  std::vector<std::string> linesOverChild_;
  Attr lineOverChildAttr_ = 0;
  std::vector<Screen> frames_;
  int bells_ = 0;
  int handOvers_ = 0;
  Screen shownAtHandOver_;
  MouseEvent mouse_;
  long idle_ = 0;  // hundredths waited on an empty script, one wait after another
};

}  // namespace kx
