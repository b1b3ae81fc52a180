/*
 * Reads kxshell's arguments and writes its usage and help texts, all from the one table kOptions.
 * readCommandLine looks each argument up there and lets the entry's function fill in the
 * CommandLine, while usageLine and helpText walk the same table, so a new entry is read and
 * described at once. storeOptions and databaseToUse turn the result into what chooseStorePlace
 * needs.
 */
#include "shell/command_line.h"

#include <algorithm>

namespace kx {

namespace {

struct Option {
  const char* name;
  // Also decides the reading: with nullptr a "=" after the name is an error, otherwise a value
  // that is not empty is required.
  const char* value;  // what the value is called in the usage, or nullptr for a switch
  const char* help;
  void (*set)(CommandLine&, const std::string& value);
};

// One option a line: its name, its value, what it does.
// clang-format off
const Option kOptions[] = {
    {"--directory", "DIR", "use the data files and the help file in DIR",
     [](CommandLine& c, const std::string& v) { c.directory = v; }},
    {"--database", "CONNINFO", "keep the catalogue on a PostgreSQL server (else KX_DATABASE)",
     [](CommandLine& c, const std::string& v) { c.database = v; }},
    {"--no-mouse", nullptr, "leave the mouse to the terminal, to select text with it",
     [](CommandLine& c, const std::string&) { c.mouse = false; }},
    {"--help", nullptr, "show this text and end",
     [](CommandLine& c, const std::string&) { c.help = true; }},
    {"--version", nullptr, "show the version and end",
     [](CommandLine& c, const std::string&) { c.version = true; }},
};
// clang-format on

const Option* find(const std::string& name) {
  for (const Option& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string withValue(const Option& o) { return std::string(o.name) + (o.value ? std::string(" ") + o.value : ""); }

}  // namespace

CommandLine readCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  // Stops at the first error, so the message is about the first wrong argument; options read
  // before it stay set.
  for (std::size_t i = 0; i < args.size() && c.error.empty(); ++i) {
    const std::string& arg = args[i];
    const std::size_t eq = arg.find('=');
    // Cut at the first "=" only, so "--database=host=db" gives the name "--database" and the value
    // "host=db". Without "=" eq is npos and substr takes the whole argument.
    const std::string name = arg.rfind("--", 0) == 0 ? arg.substr(0, eq) : arg;
    const Option* o = find(name);
    if (o == nullptr) {
      c.error = arg.rfind('-', 0) == 0 ? "unknown option " + quoted(arg) : "unexpected argument " + quoted(arg);
    } else if (o->value == nullptr) {
      if (eq != std::string::npos)
        c.error = std::string(o->name) + " takes no value";
      else
        o->set(c, "");
    } else {
      std::string value;
      if (eq != std::string::npos)
        value = arg.substr(eq + 1);
      else if (i + 1 < args.size())
        value = args[++i];
      // Covers both a name that comes last with nothing after it and an empty value, as in
      // "--directory=".
      if (value.empty())
        c.error = std::string(o->name) + " needs a value: " + withValue(*o);
      else
        o->set(c, value);
    }
  }
  return c;
}

StoreOptions storeOptions(const CommandLine& options, const char* environment) {
  // With --directory KX Shell works in DIR: its files are those of the current directory then.
  std::optional<std::string> directory;
  // Not the name itself: main has changed into DIR by now, and a relative name would be applied
  // twice. No value at all means the option was not given, which differs from "".
  if (!options.directory.empty()) directory = "";
  return {.database = options.database, .environment = environment, .directory = directory};
}

std::string databaseToUse(const CommandLine& options, const char* environment) {
  const StorePlace place = chooseStorePlace(storeOptions(options, environment));
  return place.inDirectory() ? "" : place.where;
}

std::string usageLine() {
  std::string line = "Usage: kxshell";
  for (const Option& o : kOptions) line += " [" + withValue(o) + "]";
  return line;
}

std::string helpText(const std::string& installedHelp) {
  std::size_t width = 0;
  // The longest left column sets the width: "--database CONNINFO" has 19 characters, so "--help"
  // with 6 is followed by 19 - 6 + 2 = 15 blanks and the descriptions line up.
  for (const Option& o : kOptions) width = std::max(width, withValue(o).size());
  std::string text = usageLine() +
                     "\n"
                     "KX Shell keeps a catalogue of reports and sends a report to an output device by running\n"
                     "the report runner vopl (found through PATH). It works on REPORTS.DAT and ROZODI.DAT in the\n"
                     "current directory, or in DIR, and makes them when they are missing; kxdevices puts the\n"
                     "devices in. With --database or KX_DATABASE (a libpq connection string or URI, such as\n"
                     "\"host=db dbname=reports\" or postgresql://db/reports) the catalogue is the schema kxshell\n"
                     "of that PostgreSQL database, shared by a team; an option given wins over KX_DATABASE\n"
                     "(--database, then --directory, then KX_DATABASE). The help (F1) is RAZ.HLP from the same\n"
                     "directory, or else from\n"
                     "  " +
                     installedHelp + "\n\n";
  for (const Option& o : kOptions) {
    std::string left = withValue(o);
    text += "  " + left + std::string(width - left.size() + 2, ' ') + o.help + "\n";
  }
  return text;
}

}  // namespace kx
