#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "runtime/terminal/clock.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/script_console.h"
#include "runtime/ui/runtime.h"
#include "tests/testing/temp_dir.h"

namespace kx::testing {

// A whole program run on the tests' platform: a fresh current directory, a fake clock, scripted
// keys and a screen to read. Every procedure of KX Shell is registered; a test may put stand-ins in
// their place. The data files start closed and the record buffers and program-wide variables
// start as at program start; so do the file waits, which G_OPENFILES sets up (file_waits.h).
class Scenario : public ::testing::Test {
 protected:
  Scenario();
  ~Scenario() override;

  // The script.
  void press(int key, int times = 1);
  void type(std::string_view utf8);
  void pause(long hundredths);
  // What another program does meanwhile, once the script gets here (ScriptConsole::act).
  void meanwhile(std::function<void()> action) { console.act(std::move(action)); }
  // The mouse, at a screen row and column.
  void click(int row, int col) { console.click(row, col); }
  void doubleClick(int row, int col) { console.doubleClick(row, col); }
  void wheelUp(int row, int col) { console.wheelUp(row, col); }
  void wheelDown(int row, int col) { console.wheelDown(row, col); }

  // Runs a procedure by name until it returns or the script runs out. Returns true when it
  // returned by itself, false when it was still waiting for keys.
  bool run(const std::string& procedure);
  // Runs a procedure as run() does. The message it halted with, or "" when it did not halt.
  std::string haltOf(const std::string& procedure);

  // The screen as the user sees it: after a run that ran out of keys, the last screen shown while
  // it waited (its windows have closed since); otherwise the screen as it is now.
  std::string row(int r) const;
  std::string text(int r, int c, int width) const;  // part of a row, UTF-8
  Attr attr(int r, int c) const;
  const Screen& screen() const;
  // Some frame shown along the way had this text at (r, c).
  bool shown(int r, int c, std::string_view utf8) const;

  bool waiting_ = false;

  TempDir dir;
  FakeClock clock;
  ScriptConsole console{clock};
};

}  // namespace kx::testing
