#pragma once
#include <string>
#include <string_view>
#include <vector>

// Running a command line as a child program.
namespace kx {

// The words of a command line, split at blanks as a DOS program reads its command tail.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// Runs the command line: words split at blanks, the first found through PATH and started with
// execvp (no shell: nothing in the line can become a command of its own). The terminal is handed to
// the child and taken back when it ends; keys typed meanwhile are dropped and the screen is drawn
// again. KX Shell ignores SIGINT while the child runs. Returns true when the child started; when
// it could not be started, says so on the screen with a key to continue and returns false. How a
// started child ended is not judged.
bool runCommand(std::string_view commandLine);

}  // namespace kx
