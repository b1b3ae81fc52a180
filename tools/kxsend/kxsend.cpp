/*
 * Resolves a device and a list of reports, then runs vopl once for each report in turn. Options
 * are read and the place of the catalogue chosen first; then findDevice and findReport look
 * everything up, and only record positions are kept for the send loop. Records travel through
 * shared buffers: findDevice leaves the device in KXP, and the loop reloads REP before each
 * sendReport. A failed lookup throws Problem and ends the run with status 1, while a failure in
 * the loop sets status 3 and lets the next report go on, unless Ctrl+C came.
 */
#include "tools/kxsend/kxsend.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "data/globals.h"
#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/files/busy_wait.h"
#include "runtime/files/data_file.h"
#include "runtime/files/store_place.h"
#include "runtime/terminal/cp437.h"
#include "runtime/terminal/text.h"
#include "sending/send_report.h"

namespace kx::send_tool {

namespace {

constexpr const char* kUsageLine = "Usage: kxsend [--directory DIR | --database CONNINFO] --device PORT REPORT...";

constexpr const char* kHelp =
    "Usage: kxsend [--directory DIR | --database CONNINFO] --device PORT REPORT...\n"
    "Sends reports as F4 in KX Shell does, without a screen: for scripts and a nightly schedule.\n"
    "Each REPORT is a report's description (capitals and small letters alike, as KX Shell's\n"
    "locator compares) or #POSITION, its record position. Every report and the device are found\n"
    "before anything runs; then vopl (found through PATH) runs for each report in turn with this\n"
    "program's standard streams and exactly the arguments F4 gives it, and each send is written\n"
    "to the send log (SENDLOG.DAT, or kxshell.sendlog on a server).\n"
    "\n"
    "  --device PORT       the device, by its PORT as kxdevices lists it\n"
    "  --directory DIR     the catalogue in DIR (else the current directory)\n"
    "  --database CONNINFO the catalogue on a PostgreSQL server (also KX_DATABASE)\n"
    "  --help              this text\n"
    "  --version           the version\n"
    "\n"
    "Where: --database CONNINFO, else --directory DIR, else KX_DATABASE, else the current\n"
    "directory. An option given wins over KX_DATABASE, as for kxshell, kxdevices and kxdata.\n"
    "\n"
    "Exit status: 0 when every run ended with status 0; 1 when a report or the device is not\n"
    "found, or a description names more than one report (then nothing runs); 2 for a wrong\n"
    "command line; 3 when a runner failed. Ctrl+C during a run stops before the next report.\n";

// The wait for a busy file: the catalogue's writers hold it for milliseconds, so a minute is
// plenty; it is said once on standard error.
constexpr long kBusyMostMs = 60'000;

// When `error` is not empty, run prints it and uses none of the other fields.
struct Options {
  std::string directory, database, device;
  bool directoryGiven = false, help = false, version = false;
  std::vector<std::string> reports;
  std::string error;
};

Options readOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size() && o.error.empty(); ++i) {
    const std::string& a = args[i];
    // Takes both spellings: "--device=LPT1" is cut after the equals sign, "--device LPT1" takes
    // the next argument and moves `i` past it, so the loop does not read it again as a REPORT.
    auto value = [&](const char* name, std::string& into) {
      const std::string n = name;
      if (a.rfind(n + "=", 0) == 0) {
        into = a.substr(n.size() + 1);
      } else if (i + 1 < args.size()) {
        into = args[++i];
      } else {
        // Cleared so that a repeated option without a value, as in "--device A --device", is an
        // error instead of keeping A.
        into.clear();
      }
      if (into.empty()) o.error = n + " needs a value";
    };
    // Asks for the bare name or the name with an equals sign, so "--devices" does not pass as
    // "--device" and ends as an unknown option.
    auto is = [&](const char* name) { return a == name || a.rfind(std::string(name) + "=", 0) == 0; };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (is("--device")) {
      value("--device", o.device);
    } else if (is("--directory")) {
      value("--directory", o.directory);
      o.directoryGiven = true;
    } else if (is("--database")) {
      value("--database", o.database);
    } else if (a == "--") {
      // After "--" the rest are reports, which lets a description that itself begins with "--" be
      // named.
      o.reports.insert(o.reports.end(), args.begin() + long(i) + 1, args.end());
      break;
    } else if (a.rfind("--", 0) == 0) {
      o.error = "unknown option \"" + a + "\"";
    } else {
      o.reports.push_back(a);
    }
  }
  // Help and version need no device or report, so the checks below are skipped for them; an error
  // found while reading still wins.
  if (!o.error.empty() || o.help || o.version) return o;
  if (o.directoryGiven && !o.database.empty())
    o.error = "--directory and --database name two catalogues: give one";
  else if (o.device.empty())
    o.error = "no --device given";
  else if (o.reports.empty())
    o.error = "no REPORT given";
  return o;
}

// Takes no file: it asks about the latest file operation, so call it before making another one.
bool failed() { return !clip(errorText()).empty(); }

// Drops trailing blanks and lowers A to Z only: "Daily Sales  " becomes "daily sales", other bytes
// stay as they are, and a string of blanks becomes empty.
std::string folded(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

struct Problem {
  std::string text;
};

// The device whose PORT is `port` as stored, into the buffer of ROZODI. The list is short: read
// in order, every field.
void findDevice(const std::string& port) {
  ROZODI.setToStart(RozodiRecord::BY_PORT);
  for (;;) {
    ROZODI.next();
    if (failed()) break;
    // The match is exact, capitals included. Returning here leaves the record in KXP, where run
    // takes the port from.
    if (ROZODI.textToWrite(KXP.PORT).value_or("") == port) return;
  }
  throw Problem{"no device " + port + " in " + ROZODI.name() + " (kxdevices list shows them)"};
}

// The record position of the report that REPORT names.
std::int32_t findReport(const std::string& named) {
  if (named.size() > 1 && named[0] == '#') {
    char* end = nullptr;
    errno = 0;
    const long pos = std::strtol(named.c_str() + 1, &end, 10);
    // The whole rest must be a number from 1 to INT32_MAX: "#12" passes, "#12a" stops at the
    // letter, "#0" is too low. errno is zeroed above because strtol sets it on overflow but does
    // not reset it on success.
    if (*end == '\0' && errno == 0 && pos > 0 && pos <= INT32_MAX) {
      REPORTS.get(std::int32_t(pos));
      if (!failed()) return std::int32_t(pos);
    }
    throw Problem{"no report at record position " + named.substr(1)};
  }
  // From the first description that starts with the name's plain ASCII part, every one that
  // equals it; the seek cannot spell what the code page lacks.
  const std::string want = folded(named);
  // Counts the leading ASCII bytes: "Café" gives 3, so the seek starts at "Caf" and the full
  // comparison below decides.
  std::size_t plain = 0;
  while (plain < named.size() && static_cast<unsigned char>(named[plain]) < 0x80) ++plain;
  const std::string prefix = folded(named.substr(0, plain));
  REPORTS.clear();
  REP.DESCR = named.substr(0, plain);
  REPORTS.setToKey(ReportsRecord::BY_DESCR);
  std::vector<std::int32_t> found;
  for (;;) {
    REPORTS.next();
    if (failed()) break;
    const std::string d = folded(REPORTS.textToWrite(REP.DESCR).value_or(""));
    // Ends the scan at the first description outside the prefix, which relies on BY_DESCR keeping
    // such descriptions together whatever their capitals. With an empty prefix nothing stops it
    // before the end of the file.
    if (d.compare(0, prefix.size(), prefix) != 0) break;
    // Goes on after a match, so that duplicates are noticed and listed, as in "#4, #9", instead of
    // the first one being sent.
    if (d == want) found.push_back(REPORTS.position());
  }
  if (found.empty()) throw Problem{"no report \"" + named + "\" in " + REPORTS.name()};
  if (found.size() > 1) {
    std::string positions;
    for (std::int32_t p : found) positions += (positions.empty() ? "#" : ", #") + std::to_string(p);
    throw Problem{"\"" + named + "\" names " + std::to_string(found.size()) + " reports (" + positions +
                  "): give one as #POSITION"};
  }
  return found.front();
}

// The two known codes are tested before the general failure, so that each gets its own advice.
void openOrFail(DataFile& file) {
  file.open();
  if (errorCode() == kFileNotFound) throw Problem{"no " + file.name() + " here: no catalogue"};
  if (errorCode() == kKeysDamaged) throw Problem{"the keys of " + file.name() + " must be rebuilt: start kxshell once"};
  if (failed()) throw Problem{"cannot open " + file.name() + ": " + errorText()};
}

}  // namespace

int run(const std::vector<std::string>& args, const char* environment, std::ostream& out, std::ostream& err) {
  const Options o = readOptions(args);
  if (!o.error.empty()) {
    err << "kxsend: " << o.error << "\n" << kUsageLine << "\nTry 'kxsend --help'.\n";
    return 2;
  }
  if (o.help) {
    out << kHelp;
    return 0;
  }
  if (o.version) {
    out << "kxsend " << KX_VERSION << "\n";
    return 0;
  }
  if (o.directoryGiven && chdir(o.directory.c_str()) != 0) {
    err << "kxsend: cannot use the directory '" << o.directory << "': " << std::strerror(errno) << "\n";
    return 1;
  }
  // With --directory kxsend works in DIR, as kxshell does: its files are those of the current
  // directory then, and the option wins over KX_DATABASE.
  std::optional<std::string> directory;
  // The process is already in DIR, so the empty string only tells that the option was given;
  // without it the value stays unset.
  if (o.directoryGiven) directory = "";
  const StorePlace place =
      chooseStorePlace({.database = o.database, .environment = environment, .directory = directory});
  if (const std::string wrong = place.problem(); !wrong.empty()) {
    err << "kxsend: the database to use (--database or KX_DATABASE): " << wrong << "\n";
    return 2;
  }
  keepDataFilesAt(place);
  bool told = false;
  // `told` is shared by all files, so the notice appears once per run, after more than a second of
  // waiting. Returning false at 60 seconds gives up the wait.
  setBusyWait([&](const std::string& file, long waited) {
    if (!told && waited > 1000) {
      err << "kxsend: waiting for " << file << ", which another program holds\n" << std::flush;
      told = true;
    }
    return waited < kBusyMostMs;
  });
  // The wait speaks to `err`: it goes with this run.
  struct WaitEnds {
    // A destructor covers each return below; the callback refers to `told` and `err` and must not
    // outlive them.
    ~WaitEnds() { setBusyWait(nullptr); }
  } waitEnds;

  std::vector<std::int32_t> positions;
  try {
    openOrFail(REPORTS);
    openOrFail(ROZODI);
    findDevice(o.device);
    // Positions are kept because each lookup overwrites the one REPORTS buffer. A report named
    // twice is sent twice.
    for (const std::string& r : o.reports) positions.push_back(findReport(r));
  } catch (const Problem& p) {
    err << "kxsend: " << p.text << "\n";
    return 1;
  }

  SendLog log(place);
  int status = 0;
  for (std::int32_t pos : positions) {
    // Read again: the buffer holds whatever the last lookup or send left, and the record may have
    // been deleted since.
    REPORTS.get(pos);
    if (failed()) {
      err << "kxsend: the report at #" << pos << " is gone: " << errorText() << "\n";
      status = 3;
      continue;
    }
    // The device goes to the send through GLO, not as an argument.
    GLO.DEVICE = KXP.PORT;
    const std::string name = REPORTS.textToWrite(REP.DESCR).value_or("");
    const SendOutcome sent = sendReport(Via::Kxsend, log, [](const std::vector<std::string>& a) {
      std::vector<std::string> argv{"vopl"};
      argv.insert(argv.end(), a.begin(), a.end());
      Child child(argv);
      ChildEnding e = child.wait();
      // A stopped child has not ended, so it is ended here before the next report; `e` still
      // carries Stopped as the outcome.
      if (e.kind == ChildEnding::Stopped) child.endStopped(2000);
      return e;
    });
    // A send that could not be logged is reported but leaves the exit status alone.
    if (!sent.logged) err << "kxsend: " << name << ": not written to the send log: " << sent.notLogged << "\n";
    if (!sent.refused.empty() || !sent.ending.succeeded()) {
      err << "kxsend: " << name << ": " << endingInWords(sent) << "\n";
      status = 3;
    }
    // Status becomes 3 even if this was the last report.
    if (sent.ending.interrupted) {
      err << "kxsend: stopped by Ctrl+C before the next report\n";
      status = 3;
      break;
    }
  }
  return status;
}

}  // namespace kx::send_tool
