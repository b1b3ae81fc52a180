#include "tools/kxdata/send_log_listing.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>

#include "data/sendlog.h"
#include "runtime/files/record_store.h"
#include "runtime/files/store_place.h"
#include "tools/common/commands.h"

namespace kx::data_tool {

namespace {

using tools::Failure;

constexpr int kBatch = 1000;

// The fields of an entry, by their place in the declaration.
enum Field {
  kNewest,
  kStarted,
  kEnded,
  kWho,
  kHost,
  kTerminal,
  kVia,
  kReport,
  kDescr,
  kRptin,
  kPort,
  kPortdes,
  kReportArg,
  kDataArg,
  kDeviceArg,
  kEnding,
  kCode,
  kWhy
};

struct Options {
  std::string from;
  std::optional<double> since, until, pruneBefore;
  std::optional<std::string> user, device, report;
  enum { Table, Csv, Json } format = Table;
};

// A local date and time as seconds since 1970; none when it does not read as one.
std::optional<double> dateOf(const std::string& text) {
  std::tm t{};
  int n = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &n) != 3) return std::nullopt;
  const char* rest = text.c_str() + n;
  if (*rest == ' ' || *rest == 'T') {
    int m = 0;
    if (std::sscanf(rest + 1, "%2d:%2d%n", &t.tm_hour, &t.tm_min, &m) != 2) return std::nullopt;
    rest += 1 + m;
    if (*rest == ':') {
      if (std::sscanf(rest + 1, "%2d%n", &t.tm_sec, &m) != 1) return std::nullopt;
      rest += 1 + m;
    }
  }
  if (*rest != '\0') return std::nullopt;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  const int day = t.tm_mday, month = t.tm_mon;
  const std::time_t s = std::mktime(&t);
  // 2026-02-30 is no date: mktime would make it March.
  if (s == std::time_t(-1) || t.tm_mday != day || t.tm_mon != month) return std::nullopt;
  return double(s);
}

std::string text(const Row& r, int f) {
  const Value& v = r.fields[f];
  return v.kind == Value::Kind::Text || v.kind == Value::Kind::Blob ? v.bytes : std::string();
}
std::int64_t integer(const Row& r, int f) {
  const Value& v = r.fields[f];
  return v.kind == Value::Kind::Integer ? v.integer : v.kind == Value::Kind::Real ? std::int64_t(v.real) : 0;
}
double real(const Row& r, int f) {
  const Value& v = r.fields[f];
  return v.kind == Value::Kind::Real ? v.real : v.kind == Value::Kind::Integer ? double(v.integer) : 0;
}

// Local time for people; UTC to the millisecond, ISO 8601, for programs.
std::string local(double s) {
  if (s <= 0) return "";
  const std::time_t t = std::time_t(std::floor(s));
  std::tm tm{};
  localtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &tm);
  return out;
}
std::string utc(double s) {
  if (s <= 0) return "";
  const std::time_t t = std::time_t(std::floor(s));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[40];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S", &tm);
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03dZ", int((s - std::floor(s)) * 1000) % 1000);
  return std::string(out) + ms;
}

std::string ending(const Row& r) {
  const std::string how = text(r, kEnding);
  const std::int64_t code = integer(r, kCode);
  if (how.empty()) return "not finished";
  if (how == kEndedExit) return "status " + std::to_string(code);
  if (how == kEndedSignal) return "signal " + std::to_string(code);
  if (how == kEndedStopped) return "stopped";
  return "not started";
}

std::string folded(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

bool wanted(const Options& o, const Row& r) {
  const double started = real(r, kStarted);
  if (o.since && started < *o.since) return false;
  if (o.until && started >= *o.until) return false;
  if (o.user && text(r, kWho) != *o.user) return false;
  if (o.device && text(r, kPort) != *o.device) return false;
  if (o.report && folded(text(r, kDescr)).find(folded(*o.report)) == std::string::npos) return false;
  return true;
}

std::string csvField(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// Every entry newest first, in batches, until `each` returns false.
void walk(RecordStore& store, const std::function<void(const Row&)>& each) {
  const FileDecl& decl = SENDLOG.decl();
  const int key = SendlogRecord::NEWEST_KEY.index;
  KeyBound from = KeyBound::start();
  RowBatch rows;
  for (;;) {
    rows.clear();
    if (FileStatus s =
            store.scanFields(key, Direction::Forward, from, kBatch, FieldSet::first(decl.fields.size()), rows);
        !s.ok())
      throw Failure("cannot read the send log: " + s.text);
    for (std::size_t i = 0; i < rows.size(); ++i) each(rows[i]);
    if (rows.size() < std::size_t(kBatch)) return;
    const Row& last = rows[rows.size() - 1];
    from = KeyBound{keyValuesOf(decl, key, last.fields), last.position, false};
  }
}

const char* const kColumns[] = {"entry",      "started",  "ended",       "who",    "host", "terminal",
                                "via",        "report",   "description", "rptin",  "port", "device",
                                "report_arg", "data_arg", "device_arg",  "ending", "code", "why"};

std::vector<std::string> columnsOf(const Row& r) {
  return {std::to_string(r.position),
          utc(real(r, kStarted)),
          utc(real(r, kEnded)),
          text(r, kWho),
          text(r, kHost),
          text(r, kTerminal),
          text(r, kVia),
          std::to_string(integer(r, kReport)),
          text(r, kDescr),
          std::to_string(integer(r, kRptin)),
          text(r, kPort),
          text(r, kPortdes),
          text(r, kReportArg),
          text(r, kDataArg),
          text(r, kDeviceArg),
          text(r, kEnding),
          std::to_string(integer(r, kCode)),
          text(r, kWhy)};
}

std::string padded(std::string s, std::size_t width) {
  // Width in characters, for UTF-8 text.
  std::size_t chars = 0;
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  if (chars < width) s += std::string(width - chars, ' ');
  return s;
}

}  // namespace

int printLog(const std::vector<std::string>& args, const std::string& database, std::ostream& out, std::ostream& err) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw Failure(a + " needs a value");
      return args[++i];
    };
    auto date = [&]() {
      const std::string v = value();
      std::optional<double> d = dateOf(v);
      if (!d) throw Failure(a + ": \"" + v + "\" is not a date: give YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS]");
      return d;
    };
    if (a == "--since")
      o.since = date();
    else if (a == "--until")
      o.until = date();
    else if (a == "--prune-before")
      o.pruneBefore = date();
    else if (a == "--user")
      o.user = value();
    else if (a == "--device")
      o.device = value();
    else if (a == "--report")
      o.report = value();
    else if (a == "--csv")
      o.format = Options::Csv;
    else if (a == "--json")
      o.format = Options::Json;
    else if (a.rfind("--", 0) == 0) {
      err << "kxdata: log: unknown option \"" << a << "\"\nTry 'kxdata --help'.\n";
      return 2;
    } else if (o.from.empty())
      o.from = a;
    else {
      err << "kxdata: log takes one FROM at most\nTry 'kxdata --help'.\n";
      return 2;
    }
  }
  if (o.pruneBefore && (o.since || o.until || o.user || o.device || o.report || o.format != Options::Table))
    throw Failure("--prune-before takes no other option: it removes every entry sent before its date");

  const StorePlace place =
      o.from.empty() ? chooseStorePlace({.environment = database.c_str()}) : StorePlace::given(o.from);
  if (place.inDirectory() && !std::filesystem::is_directory(place.where.empty() ? "." : place.where))
    throw Failure("no directory " + place.where);
  std::unique_ptr<RecordStore> store = std::move(makeStores(place, {SENDLOG.decl()}).front());
  FileStatus s = store->open();
  if (s.code == kFileNotFound) {
    if (o.pruneBefore) {
      out << "no send log in " << place.shown() << ": nothing to prune\n";
      return 0;
    }
    if (o.format == Options::Json)
      out << "[]\n";
    else if (o.format == Options::Csv) {
      for (std::size_t c = 0; c < std::size(kColumns); ++c) out << (c ? "," : "") << kColumns[c];
      out << "\n";
    } else
      out << "no send log in " << place.shown() << "\n";
    return 0;
  }
  if (s.code == kKeysDamaged) throw Failure("the keys of the send log must be rebuilt first: start kxshell on it once");
  if (!s.ok()) throw Failure("cannot open the send log in " + place.shown() + ": " + s.text);

  if (o.pruneBefore) {
    // One transaction: all of them go, or none.
    std::vector<std::int64_t> old;
    if (FileStatus b = store->beginSnapshot(); !b.ok()) throw Failure("cannot read the send log: " + b.text);
    walk(*store, [&](const Row& r) {
      if (real(r, kStarted) < *o.pruneBefore) old.push_back(r.position);
    });
    store->endSnapshot();
    if (FileStatus b = store->beginWrites(); !b.ok()) throw Failure("cannot write the send log: " + b.text);
    for (std::int64_t pos : old)
      if (FileStatus r = store->remove(pos, nullptr); !r.ok() && r.code != kRecordNotFound) {
        (void)store->endWrites(false);
        throw Failure("cannot prune the send log: " + r.text + ": nothing was removed");
      }
    if (FileStatus e = store->endWrites(true); !e.ok())
      throw Failure("cannot prune the send log: " + e.text + ": nothing was removed");
    out << "removed " << old.size() << (old.size() == 1 ? " entry" : " entries") << " sent before "
        << local(*o.pruneBefore) << "\n";
    return 0;
  }

  if (FileStatus b = store->beginSnapshot(); !b.ok()) throw Failure("cannot read the send log: " + b.text);
  long shown = 0;
  if (o.format == Options::Csv) {
    for (std::size_t c = 0; c < std::size(kColumns); ++c) out << (c ? "," : "") << kColumns[c];
    out << "\n";
  } else if (o.format == Options::Json) {
    out << "[";
  } else {
    out << padded("STARTED", 19) << "  " << padded("WHO", 10) << "  " << padded("VIA", 6) << "  "
        << padded("REPORT", 30) << "  " << padded("DEVICE", 14) << "  " << padded("ENDED", 12) << "  TOOK\n";
  }
  walk(*store, [&](const Row& r) {
    if (!wanted(o, r)) return;
    ++shown;
    if (o.format == Options::Csv) {
      const auto cols = columnsOf(r);
      for (std::size_t c = 0; c < cols.size(); ++c) out << (c ? "," : "") << csvField(cols[c]);
      out << "\n";
    } else if (o.format == Options::Json) {
      const auto cols = columnsOf(r);
      out << (shown > 1 ? ",\n" : "\n") << " {";
      for (std::size_t c = 0; c < cols.size(); ++c) {
        const bool number = c == 0 || c == 7 || c == 9 || c == 16;
        out << (c ? ", " : "") << "\"" << kColumns[c] << "\": " << (number ? cols[c] : jsonString(cols[c]));
      }
      out << "}";
    } else {
      const double took = real(r, kEnded) > 0 ? std::max(0.0, real(r, kEnded) - real(r, kStarted)) : -1;
      char tookText[24] = "";
      if (took >= 0) std::snprintf(tookText, sizeof tookText, "%.1f s", took);
      out << padded(local(real(r, kStarted)), 19) << "  " << padded(text(r, kWho), 10) << "  "
          << padded(text(r, kVia), 6) << "  " << padded(text(r, kDescr), 30) << "  " << padded(text(r, kPort), 14)
          << "  " << padded(ending(r), 12) << "  " << tookText << "\n";
    }
  });
  store->endSnapshot();
  if (o.format == Options::Json) out << (shown ? "\n]\n" : "]\n");
  return 0;
}

}  // namespace kx::data_tool
