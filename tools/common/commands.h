#pragma once
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// What the administrator's tools (kxdevices, kxdata) have in common: a command line of one
// command and its arguments, looked up in a table, and the same words for help, the version, a
// failure and a command line they do not know.
namespace kx::tools {

// Thrown by a command that fails: the tool says "NAME: text" on standard error and ends with
// status 1.
class Failure {
 public:
  explicit Failure(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct Command {
  std::string name;          // "add"
  std::size_t fewest, most;  // arguments after the name
  std::string takes;         // said when their number is wrong: "add takes PORT DESCRIPTION ORDER"
  // Gets the whole command line, the command's name first; returns the exit status.
  std::function<int(const std::vector<std::string>& args)> run;
};

struct Tool {
  std::string name;       // "kxdevices"
  std::string help;       // what --help prints
  std::string usageLine;  // "Usage: kxdevices list | ...", after a command line it does not know
  std::vector<Command> commands;
};

// Runs one command line (without the program name): --help (also -h and help) prints the help on
// `out`, --version the tool's name and KX Shell's version, and a command of the table runs. Returns the exit
// status: the command's own; 1 after a Failure or a file system error, its text on `err`; 2 for a
// command line the tool does not know, with the usage line on `err`, having run nothing.
int run(const Tool& tool, const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kx::tools
