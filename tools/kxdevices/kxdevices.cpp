#include "tools/kxdevices/kxdevices.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "data/rozodi.h"
#include "runtime/files/data_file.h"
#include "runtime/terminal/cp437.h"
#include "runtime/terminal/text.h"
#include "tools/common/commands.h"
#include "tools/common/csv.h"

namespace kx::devices {

namespace {

constexpr const char* kUsage =
    "Usage: kxdevices [--directory DIR | --database CONNINFO] COMMAND\n"
    "Keeps the output devices of KX Shell: ROZODI.DAT in the current directory (or in DIR), or\n"
    "with --database (or KX_DATABASE) the table kxshell.rozodi of that PostgreSQL database.\n"
    "\n"
    "  kxdevices list                         the devices, in the order of the device list\n"
    "  kxdevices add PORT DESCRIPTION ORDER   adds a device\n"
    "  kxdevices change PORT [--description D] [--order N]\n"
    "                                         changes a device's description or order\n"
    "  kxdevices remove PORT                  removes a device\n"
    "  kxdevices import FILE.csv              adds the devices of a CSV file, one a line:\n"
    "                                         PORT,DESCRIPTION,ORDER (a header line\n"
    "                                         PORT,DESCRIPTION,ORDER may come first)\n"
    "  kxdevices --help                       this text\n"
    "  kxdevices --version                    the version\n"
    "\n"
    "PORT is what the report runner is given after \"O=\": up to 14 characters, no blanks,\n"
    "one device per PORT (capitals and small letters count as the same). DESCRIPTION is what\n"
    "KX Shell shows: up to 15 characters. ORDER is a number: the device list shows the devices\n"
    "by ORDER, then by PORT. Text must be in code page 437. Nothing is written unless every\n"
    "value is valid. ROZODI.DAT is created by the first add or import; list and a command that\n"
    "fails create nothing.\n"
    "\n"
    "Where: --database CONNINFO, else --directory DIR, else KX_DATABASE, else the current\n"
    "directory. An option given wins over KX_DATABASE, as for kxshell and kxdata.\n";

constexpr const char* kUsageLine =
    "Usage: kxdevices [--directory DIR | --database CONNINFO] list | add PORT DESCRIPTION ORDER |\n"
    "       change PORT [--description D] [--order N] | remove PORT | import FILE.csv";

constexpr int kPortWidth = decltype(RozodiRecord::PORT)::width;
constexpr int kDescriptionWidth = decltype(RozodiRecord::PORTDES)::width;

struct Device {
  std::string port, description;  // code page 437
  double order = 0;
};

// Text from outside (a CSV, the command line, the file) as a message shows it: its control
// characters and broken UTF-8 as \xNN (an ESC would act on the administrator's terminal: ESC [2J
// clears it), and cut after `most` characters, so that a 10 MB field makes a line, not a flood.
std::string escaped(std::string_view s, std::size_t most = std::string::npos) {
  std::string out;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < s.size(); ++shown) {
    if (shown == most) return out + "...";
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80                 ? 1
                      : b >= 0xC2 && b <= 0xDF ? 2
                      : b >= 0xE0 && b <= 0xEF ? 3
                      : b >= 0xF0 && b <= 0xF4 ? 4
                                               : 0;
    for (std::size_t k = 1; k < len; ++k)
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) len = 0;
    // U+0080-U+009F, the C1 controls, are C2 80 to C2 9F.
    const bool c1 = len == 2 && b == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
    if (len == 0 || b < 0x20 || b == 0x7F || c1) {
      for (std::size_t k = 0; k < std::max<std::size_t>(len, 1); ++k) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(s[i + k]));
        out += hex;
      }
      i += std::max<std::size_t>(len, 1);
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

// A value in quotes, escaped and cut.
std::string quote(const std::string& s) {
  constexpr std::size_t kShownMost = 40;  // characters: every valid value fits
  return "\"" + escaped(s, kShownMost) + "\"";
}

std::string trimmed(std::string_view s) {
  auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(" \t");
  return std::string(s.substr(first, last - first + 1));
}

// The code page 437 form of a UTF-8 text, or none when some character has no place in the page
// (or the UTF-8 is broken): what goes into the file must read back as it was given.
std::optional<std::string> inCodePage(const std::string& utf8) {
  std::string cp = utf8ToCp437(utf8);
  if (cp437ToUtf8(cp) != utf8) return std::nullopt;
  return cp;
}

std::string formatOrder(double order) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", order);
  return buf;
}

// Checks one device as given (UTF-8). Returns what is wrong with it, or "" with `d` filled.
std::string checkDevice(const std::string& port, const std::string& description, const std::string& order, Device& d) {
  // A NUL would end the text for every C program that reads the file (the runner gets PORT).
  for (const auto& [what, value] : {std::pair{"PORT", &port}, {"DESCRIPTION", &description}, {"ORDER", &order}})
    if (value->find('\0') != std::string::npos)
      return std::string(what) + " " + quote(*value) + " contains a NUL character";
  auto cpPort = inCodePage(port);
  if (!cpPort) return "PORT " + quote(port) + " has characters that are not in code page 437";
  if (cpPort->empty()) return "PORT is empty";
  // The runner gets the device as one argument, but its "O=" option and the command line as it is
  // shown or logged read the device as one word, as on the system it came from: no blank in it.
  if (cpPort->find(' ') != std::string::npos) return "PORT " + quote(port) + " contains a blank";
  if (int(cpPort->size()) > kPortWidth)
    return "PORT " + quote(port) + " is longer than " + std::to_string(kPortWidth) + " characters";
  auto cpDescription = inCodePage(description);
  if (!cpDescription) return "DESCRIPTION " + quote(description) + " has characters that are not in code page 437";
  if (int(cpDescription->size()) > kDescriptionWidth)
    return "DESCRIPTION " + quote(description) + " is longer than " + std::to_string(kDescriptionWidth) + " characters";
  std::string number = trimmed(order);
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
    return "ORDER " + quote(order) + " is not a number";
  d.port = *cpPort;
  d.description = clip(*cpDescription);
  d.order = value;
  return {};
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
           return fold(x) == fold(y);
         });
}

// ---- The file

using tools::CsvRecord;
using tools::Failure;
using tools::parseCsv;
using tools::readWholeFile;
using tools::Usage;

// Opens ROZODI.DAT, rebuilding damaged keys. A file that is not there is made when `create`;
// otherwise false, and nothing is made: a list or a command that fails leaves no file behind.
bool openDevices(std::ostream& out, bool create) {
  ROZODI.open();
  if (errorCode() == kFileNotFound) {
    if (!create) return false;
    ROZODI.create();
    if (errorCode() != kNoError) throw Failure("cannot create " + ROZODI.name() + ": " + errorText());
    out << "created " << ROZODI.name() << "\n";
  } else if (errorCode() == kKeysDamaged) {
    ROZODI.buildKeys();
    if (errorCode() != kNoError) throw Failure("cannot rebuild the keys of " + ROZODI.name() + ": " + errorText());
    out << "rebuilt the keys of " << ROZODI.name() << "\n";
  } else if (errorCode() != kNoError) {
    throw Failure("cannot open " + ROZODI.name() + ": " + errorText());
  }
  return true;
}

constexpr int kDevicesAStatement = 100;

struct OnFile {
  std::int32_t position;
  Device device;
};

// Every device, in the device list's order. A device file is a short list: a few statements.
std::vector<OnFile> devicesOnFile() {
  std::vector<OnFile> all;
  ROZODI.readAhead(kDevicesAStatement);
  ROZODI.setToStart(RozodiRecord::BY_PORT);
  while (!ROZODI.atEnd()) {
    ROZODI.next();
    if (errorCode() != kNoError) throw Failure("cannot read " + ROZODI.name() + ": " + errorText());
    all.push_back({ROZODI.position(), {KXP.PORT.clip(), KXP.PORTDES.clip(), KXP.PORTORD}});
  }
  if (errorCode() != kNoError && errorCode() != kRecordNotFound)
    throw Failure("cannot read " + ROZODI.name() + ": " + errorText());
  return all;
}

const OnFile* findPort(const std::vector<OnFile>& all, const std::string& port) {
  for (const auto& d : all)
    if (sameIgnoringCase(d.device.port, port)) return &d;
  return nullptr;
}

// A PORT as it is compared: capitals and small letters count as the same.
std::string portKey(std::string port) {
  for (char& c : port)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return port;
}

void addDevice(const Device& d) {
  ROZODI.clear();
  KXP.PORT = d.port;
  KXP.PORTDES = d.description;
  KXP.PORTORD = d.order;
  ROZODI.add();
}

bool isHeader(const CsvRecord& r) {
  const char* names[] = {"PORT", "DESCRIPTION", "ORDER"};
  if (r.fields.size() != 3) return false;
  for (int i = 0; i < 3; ++i)
    if (!sameIgnoringCase(r.fields[i], names[i])) return false;
  return true;
}

// ---- Commands

int list(std::ostream& out) {
  std::vector<OnFile> all;
  if (openDevices(out, false)) all = devicesOnFile();
  out << "PORT           DESCRIPTION     ORDER\n";
  for (const auto& d : all) {
    std::string row = padTo(d.device.port, kPortWidth) + " " + padTo(d.device.description, kDescriptionWidth) + " " +
                      formatOrder(d.device.order);
    out << cp437ToUtf8(row) << "\n";
  }
  return 0;
}

int addOne(const std::vector<std::string>& args, std::ostream& out) {
  Device d;
  if (std::string wrong = checkDevice(args[1], args[2], args[3], d); !wrong.empty()) throw Failure(wrong);
  openDevices(out, true);
  auto all = devicesOnFile();
  if (const OnFile* there = findPort(all, d.port))
    throw Failure("PORT " + quote(args[1]) + " is already on file (as " + quote(cp437ToUtf8(there->device.port)) + ")");
  addDevice(d);
  if (errorCode() != kNoError) throw Failure("cannot add " + quote(args[1]) + ": " + errorText());
  out << "added " << escaped(args[1]) << "\n";
  return 0;
}

int removeDevice(const std::vector<std::string>& args, std::ostream& out) {
  auto port = inCodePage(args[1]);
  if (!port) throw Failure("PORT " + quote(args[1]) + " has characters that are not in code page 437");
  if (!openDevices(out, false)) throw Failure("no device " + quote(args[1]) + " on file");
  int removed = 0;
  // Files filled by other means may hold the same PORT more than once: all of them go.
  for (const auto& d : devicesOnFile()) {
    if (!sameIgnoringCase(d.device.port, *port)) continue;
    ROZODI.get(d.position);
    if (errorCode() == kNoError) ROZODI.remove();
    if (errorCode() != kNoError) throw Failure("cannot remove " + quote(args[1]) + ": " + errorText());
    ++removed;
  }
  if (removed == 0) throw Failure("no device " + quote(args[1]) + " on file");
  out << "removed " << escaped(args[1]) << (removed > 1 ? " (" + std::to_string(removed) + " records)" : "") << "\n";
  return 0;
}

int importCsv(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::string name = escaped(args[1]);  // as the messages show it
  std::vector<CsvRecord> records;
  try {
    records = parseCsv(readWholeFile(args[1], name));
  } catch (const Failure& f) {
    throw Failure(f.text().rfind("line ", 0) == 0 ? name + " " + f.text() : f.text());
  }
  if (!records.empty() && isHeader(records.front())) records.erase(records.begin());

  // Every line is checked, and every fault told, before anything is written.
  struct Line {
    int number;
    std::string port;  // as given
    Device device;
  };
  std::vector<Line> lines;
  std::map<std::string, int> lineOfPort;
  int faults = 0;
  auto fault = [&](int line, const std::string& what) {
    err << "kxdevices: " << name << " line " << line << ": " << what << "\n";
    ++faults;
  };
  for (const auto& r : records) {
    if (r.fields.size() != 3) {
      fault(r.line, "expected 3 fields PORT,DESCRIPTION,ORDER, found " + std::to_string(r.fields.size()));
      continue;
    }
    Line l{r.line, r.fields[0], {}};
    if (std::string wrong = checkDevice(r.fields[0], r.fields[1], r.fields[2], l.device); !wrong.empty()) {
      fault(r.line, wrong);
      continue;
    }
    auto [first, isNew] = lineOfPort.emplace(portKey(l.device.port), r.line);
    if (!isNew)
      fault(r.line, "PORT " + quote(l.port) + " is given on line " + std::to_string(first->second) + " already");
    lines.push_back(std::move(l));
  }
  if (faults) throw Failure("nothing imported from " + name);

  std::map<std::string, std::string> onFile;  // by portKey, as stored
  if (openDevices(out, false))
    for (const auto& d : devicesOnFile()) onFile.emplace(portKey(d.device.port), d.device.port);
  for (const auto& l : lines)
    if (auto there = onFile.find(portKey(l.device.port)); there != onFile.end())
      fault(l.number, "PORT " + quote(l.port) + " is already on file (as " + quote(cp437ToUtf8(there->second)) + ")");
  if (faults) throw Failure("nothing imported from " + name);

  // All the lines or none: one transaction.
  openDevices(out, true);
  ROZODI.beginWrites();
  if (errorCode() != kNoError) throw Failure("cannot write " + ROZODI.name() + ": " + errorText());
  for (const auto& l : lines) {
    addDevice(l.device);
    if (errorCode() != kNoError) {
      // A copy: endWrites sets the error text anew.
      const std::string why = errorText();  // NOLINT(performance-unnecessary-copy-initialization)
      ROZODI.endWrites(false);
      throw Failure(name + " line " + std::to_string(l.number) + ": cannot add " + quote(l.port) + ": " + why +
                    " (nothing imported)");
    }
  }
  ROZODI.endWrites(true);
  if (errorCode() != kNoError) throw Failure("cannot import " + name + ": " + errorText() + " (nothing imported)");
  const std::size_t added = lines.size();
  out << "imported " << added << (added == 1 ? " device" : " devices") << " from " << name << "\n";
  return 0;
}

// change PORT [--description D] [--order N]: the device in place, at its position.
int changeDevice(const std::vector<std::string>& args, std::ostream& out) {
  const std::string takes = "change takes PORT [--description D] [--order N]";
  std::optional<std::string> description, order;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    const std::string name = a.substr(0, a.find('='));
    std::optional<std::string>* into = name == "--description" ? &description : name == "--order" ? &order : nullptr;
    if (!into) throw Usage(takes);
    if (name.size() < a.size())
      *into = a.substr(name.size() + 1);
    else if (i + 1 < args.size())
      *into = args[++i];
    else
      throw Usage(name + " needs a value: " + takes);
  }
  if (!description && !order) throw Usage("change needs --description or --order: " + takes);
  auto port = inCodePage(args[1]);
  if (!port) throw Failure("PORT " + quote(args[1]) + " has characters that are not in code page 437");
  if (!openDevices(out, false)) throw Failure("no device " + quote(args[1]) + " on file");
  std::vector<OnFile> matches;
  for (const auto& d : devicesOnFile())
    if (sameIgnoringCase(d.device.port, *port)) matches.push_back(d);
  if (matches.empty()) throw Failure("no device " + quote(args[1]) + " on file");
  if (matches.size() > 1)
    throw Failure("PORT " + quote(args[1]) + " is on file " + std::to_string(matches.size()) +
                  " times: remove it and add it again");
  const OnFile& was = matches.front();
  Device d;
  const std::string newDescription = description ? *description : cp437ToUtf8(was.device.description);
  const std::string newOrder = order ? *order : formatOrder(was.device.order);
  if (std::string wrong = checkDevice(cp437ToUtf8(was.device.port), newDescription, newOrder, d); !wrong.empty())
    throw Failure(wrong);
  ROZODI.get(was.position);
  if (errorCode() == kNoError) {
    if (description) KXP.PORTDES = d.description;
    if (order) KXP.PORTORD = d.order;
    ROZODI.change();
  }
  if (errorCode() != kNoError) throw Failure("cannot change " + quote(args[1]) + ": " + errorText());
  out << "changed " << escaped(args[1]) << "\n";
  return 0;
}

}  // namespace

int run(const std::vector<std::string>& args, const char* environment, std::ostream& out, std::ostream& err) {
  StoreOptions where{.environment = environment};
  // Each command keeps the devices where the options say, before it opens them.
  auto at = [&](auto command) {
    return [&where, command](const std::vector<std::string>& a) {
      keepDataFilesAt(tools::placeOf(where));
      return command(a);
    };
  };
  const tools::Tool kxdevices{
      .name = "kxdevices",
      .help = kUsage,
      .usageLine = kUsageLine,
      .commands =
          {
              {"list", 0, 0, "list takes no arguments", at([&](const auto&) { return list(out); })},
              {"add", 3, 3, "add takes PORT DESCRIPTION ORDER", at([&](const auto& a) { return addOne(a, out); })},
              {"change", 2, 5, "change takes PORT [--description D] [--order N]",
               at([&](const auto& a) { return changeDevice(a, out); })},
              {"remove", 1, 1, "remove takes PORT", at([&](const auto& a) { return removeDevice(a, out); })},
              {"import", 1, 1, "import takes FILE.csv", at([&](const auto& a) { return importCsv(a, out, err); })},
          },
      .place = &where,
  };
  return tools::run(kxdevices, args, out, err);
}

}  // namespace kx::devices
