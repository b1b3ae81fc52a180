#pragma once
#include <string>
#include <vector>

#include "runtime/process/child.h"

// Running another program as a child.
namespace kx {

// How a run of a program ended.
enum class RunOutcome {
  NotStarted,  // it could not be started (not found, not executable, no process left)
  Succeeded,   // it ended with status 0
  Failed,      // it ended with another status, or by a signal
  Stopped,     // it stopped itself (or was stopped), and was ended
};

// Runs `program` with exactly `args` (code page 437; passed to it as UTF-8): the program is found
// through PATH and started with execvp, no shell and no splitting, so nothing in an argument can
// become a command of its own and a blank inside one stays inside it. The terminal is handed to
// the child and taken back when it ends, with its modes reset and the screen drawn again; keys
// typed meanwhile are dropped. KX Shell leaves SIGINT and SIGQUIT to the child while it runs (it
// only notes them); Ctrl+Z then stops the child and KX Shell together, as one job of the shell,
// and fg lets both go on.
//
// Only a run that ends with status 0 goes straight back. One that cannot start is told in a notice
// with a key to continue. One that ends with another status or by a signal keeps its output in
// view with one line at the bottom saying how it ended, until a key. One that stops is told the
// same way, and the key ends it (continued, then ended). The screen and the key code are as before.
RunOutcome runProgram(const std::string& program, const std::vector<std::string>& args);

// The same with arguments that are UTF-8 already, passed byte for byte (the paths of a report as
// they are stored); `program` too. Says how the child ended, and whether Ctrl+C or Ctrl+\ came
// while it ran.
ChildEnding runProgramAsIs(const std::string& program, const std::vector<std::string>& args);

}  // namespace kx
