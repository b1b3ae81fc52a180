#pragma once
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/files/store_place.h"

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

// Thrown by a command whose arguments are not what it takes: the tool says "NAME: text" and its
// usage on standard error, and ends with status 2.
class Usage : public Failure {
 public:
  using Failure::Failure;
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
  // Where the tool takes --directory DIR and --database CONNINFO into, as kxshell takes them
  // (takePlaceOptions); null for a tool that takes neither.
  StoreOptions* place = nullptr;
};

// Runs one command line (without the program name): --help (also -h and help) prints the help on
// `out`, --version the tool's name and KX Shell's version, and a command of the table runs. Returns the exit
// status: the command's own; 1 after a Failure or a file system error, its text on `err`; 2 for a
// command line the tool does not know, with the usage line on `err`, having run nothing.
int run(const Tool& tool, const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The options that say where the catalogue is, the same in every program: --directory DIR and
// --database CONNINFO, each with its value as the next argument or after "=", anywhere before a
// "--". Takes them out of `args` into `options`; what is wrong with them, in kxshell's words, or
// "" when nothing is.
std::string takePlaceOptions(std::vector<std::string>& args, StoreOptions& options);

// The place that `options` choose (chooseStorePlace: an option wins over KX_DATABASE). Throws a
// Failure, in kxshell's words, for a directory that is not there or a connection string that
// cannot be read.
StorePlace placeOf(const StoreOptions& options);

// The text a command's argument names as a place (kxdata's FROM and TO, StorePlace::given), or a
// Failure as placeOf; a directory that is not there is made when `make`.
StorePlace placeNamed(const std::string& text, bool make = false);

// Draws how far a long piece of work is on standard error, when that is a terminal: a bar, the
// records done of the total, the rate and the time left, once a fifth of a second at most, and
// the line cleared when it is done. Nothing at all when it is not a terminal, so that a log or a
// pipe gets only the tool's own lines.
class Progress {
 public:
  // `what`: "copying REPORTS.DAT"; `total`: the records to do, 0 when not known; `unit` follows
  // the total ("bytes"), none for records.
  Progress(std::ostream& err, bool terminal, std::string what, long total, std::string unit = "");
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void done(long records);
  // The line as it would be drawn now, for tests: "copying REPORTS.DAT [####....]  500 of 1000 ...".
  std::string line(long records, double seconds) const;

 private:
  std::ostream& err_;
  bool terminal_;
  std::string what_;
  long total_;
  std::string unit_;
  long calls_ = 0;
  double started_, drawn_ = -1;
  bool shown_ = false;
};

// Whether standard error is a terminal (for Progress).
bool errIsTerminal();

}  // namespace kx::tools
