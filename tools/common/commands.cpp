/*
 * Runs a command line for a tool described as a table: run() takes the place options out of a copy
 * of the arguments, answers help and version itself, then finds the command and turns what it
 * throws into a message and an exit status. Choosing a store place ends in a Failure when the
 * place cannot be used, so commands can call placeOf and placeNamed without checking a result.
 * Progress keeps one terminal line up to date from a stream of done() calls and wipes it when
 * destroyed.
 */
#include "tools/common/commands.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "runtime/files/file_warnings.h"

namespace kx::tools {

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// 1234567 as "1,234,567".
std::string grouped(long n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits is still to come: for 1234567 that is
    // before i = 1 (six left) and i = 4 (three left). The test on i keeps 123456 from starting
    // with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// Rounds to whole seconds before choosing the form, so 59.6 gives "1 min 0 s" and not "60 s". From
// an hour on the seconds are dropped: 3700 gives "1 h 1 min".
std::string duration(double seconds) {
  const long s = std::lround(seconds);
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

}  // namespace

int run(const Tool& tool, const std::vector<std::string>& given, std::ostream& out, std::ostream& err) {
  auto usageError = [&](const std::string& what) {
    err << tool.name << ": " << what << "\n" << tool.usageLine << "\nTry '" << tool.name << " --help'.\n";
    return 2;
  };
  // A copy, because takePlaceOptions removes what it recognises; a command therefore sees its
  // arguments without the place options.
  std::vector<std::string> args = given;
  if (tool.place)
    if (std::string wrong = takePlaceOptions(args, *tool.place); !wrong.empty()) return usageError(wrong);
  if (args.empty()) return usageError("no command given");
  const std::string& cmd = args[0];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    out << tool.help;
    return 0;
  }
  if (cmd == "--version") {
    if (args.size() != 1) return usageError("--version takes no arguments");
    out << tool.name << " " << KX_VERSION << "\n";
    return 0;
  }
  for (const Command& c : tool.commands) {
    if (c.name != cmd) continue;
    // args[0] is the name, so it is not counted. args is known not to be empty here, so the
    // unsigned subtraction cannot wrap.
    if (args.size() - 1 < c.fewest || args.size() - 1 > c.most) return usageError(c.takes);
    // A data file that anyone may write is said once, beside what the command says.
    setFileWarning([&](const std::string& text) { err << tool.name << ": warning: " << text << "\n"; });
    // The warning handler refers to `err` and `tool`, which belong to this call, so it is taken
    // down on every way out. Declared outside the try, it outlives the catch blocks.
    struct Unheard {
      ~Unheard() { setFileWarning({}); }
    } unheard;
    // Usage derives from Failure, so its catch has to stand first; otherwise a usage error would
    // end with status 1 and no usage line.
    try {
      return c.run(args);
    } catch (const Usage& u) {
      return usageError(u.text());
    } catch (const Failure& f) {
      err << tool.name << ": " << f.text() << "\n";
      return 1;
    } catch (const std::filesystem::filesystem_error& e) {
      err << tool.name << ": " << e.code().message() << "\n";
      return 1;
    }
  }
  return usageError((cmd.rfind('-', 0) == 0 ? "unknown option " : "unknown command ") + quoted(cmd));
}

std::string takePlaceOptions(std::vector<std::string>& args, StoreOptions& options) {
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // The "--" stays in the list with all that follows it, so a command still sees where options
      // end.
      rest.insert(rest.end(), args.begin() + long(i), args.end());
      break;
    }
    // Without a '=' find gives npos and the name is the whole argument. "--directory=data" splits
    // into "--directory" and, from index 12, "data".
    const std::string name = arg.substr(0, arg.find('='));
    const bool directory = name == "--directory";
    if (!directory && name != "--database") {
      rest.push_back(arg);
      continue;
    }
    std::string value;
    if (name.size() < arg.size())
      value = arg.substr(name.size() + 1);
    else if (i + 1 < args.size())
      value = args[++i];
    // Catches both "--directory=" and an option that ends the line. `args` is replaced only after
    // the loop, so it is unchanged on this return, though `options` may hold values read earlier.
    if (value.empty()) return name + " needs a value: " + name + (directory ? " DIR" : " CONNINFO");
    if (directory)
      options.directory = value;
    else
      options.database = value;
  }
  args = std::move(rest);
  return {};
}

namespace {

void useDirectory(const std::string& directory, bool make) {
  const std::string dir = directory.empty() ? "." : directory;
  std::error_code ec;
  if (make && !std::filesystem::exists(dir, ec)) std::filesystem::create_directories(dir, ec);
  // `ec` holds the outcome of the lookup or of the making; without `make` neither ran and it is
  // clear. A path that exists but is no directory gets past here and fails below with ENOTDIR.
  if (ec) throw Failure("cannot make the directory " + quoted(dir) + ": " + ec.message());
  if (!std::filesystem::is_directory(dir, ec))
    throw Failure("cannot use the directory " + quoted(dir) + ": " +
                  (std::filesystem::exists(dir) ? std::string(std::strerror(ENOTDIR)) : std::strerror(ENOENT)));
}

}  // namespace

StorePlace placeOf(const StoreOptions& options) {
  StorePlace place = chooseStorePlace(options);
  if (std::string wrong = unusablePlace(place); !wrong.empty()) throw Failure(wrong);
  if (place.inDirectory()) useDirectory(place.where, false);
  return place;
}

StorePlace placeNamed(const std::string& text, bool make) {
  StorePlace place = StorePlace::given(text);
  if (std::string wrong = place.problem(); !wrong.empty()) throw Failure(wrong);
  if (place.inDirectory()) useDirectory(place.where, make);
  return place;
}

// ---- Progress

bool errIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// The clock starts here, so the rate and the half second of silence count from construction, not
// from the first record.
Progress::Progress(std::ostream& err, bool terminal, std::string what, long total, std::string unit)
    : err_(err), terminal_(terminal), what_(std::move(what)), total_(total), unit_(std::move(unit)), started_(now()) {}

Progress::~Progress() {
  // The bar goes: what stays on the terminal is the tool's own lines.
  if (shown_) err_ << "\r\033[K" << std::flush;
}

std::string Progress::line(long records, double seconds) const {
  constexpr int kBar = 20;
  std::string text = what_ + " ";
  // No time elapsed gives a rate of 0, which leaves out both the rate and the time left and avoids
  // dividing by zero below.
  const double rate = seconds > 0 ? records / seconds : 0;
  if (total_ > 0) {
    // 500 of 1000 fills 10 of the 20 cells. The cap matters when more records come than were
    // counted: kBar - part would turn negative and become a huge string length.
    const long part = std::min<long>(kBar, records * kBar / total_);
    text += "[" + std::string(std::size_t(part), '#') + std::string(std::size_t(kBar - part), '.') + "] " +
            grouped(records) + " of " + grouped(total_) + (unit_.empty() ? "" : " " + unit_);
  } else {
    text += grouped(records);
  }
  if (rate > 0) {
    text += "  " + grouped(long(rate)) + "/s";
    if (total_ > 0 && records < total_) text += "  " + duration((total_ - records) / rate) + " left";
  }
  return text;
}

void Progress::done(long records) {
  // Cheap enough to call for every record: the clock is read on one call in 64, and not at all off
  // a terminal.
  if (!terminal_ || ++calls_ % 64 != 0) return;
  const double t = now();
  if (drawn_ >= 0 && t - drawn_ < 0.2) return;
  // Only work that lasts: nothing in the first half second.
  if (t - started_ < 0.5) return;
  drawn_ = t;
  shown_ = true;
  err_ << "\r\033[K" << line(records, t - started_) << std::flush;
}

}  // namespace kx::tools
