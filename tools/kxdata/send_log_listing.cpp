/*
 * Lists the send log as a table, CSV or JSON, or prunes its old entries. The command line is read
 * into one set of options first, then the store is opened and its entries are walked in batches
 * under a snapshot. A listing filters each row as it arrives and writes it straight out, so the
 * log is not gathered in memory. Pruning only collects positions during the walk, and removes them
 * in a write transaction begun after the snapshot has ended.
 */
#include "tools/kxdata/send_log_listing.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "data/sendlog.h"
#include "runtime/files/record_store.h"
#include "runtime/files/store_place.h"
#include "tools/common/commands.h"

namespace kx::data_tool {

namespace {

using namespace sendlog_field;

using tools::Failure;

// Rows fetched per scan. A batch with fewer than this tells walk that the log has come to its end.
constexpr int kBatch = 1000;

struct Options {
  std::string from;
  // Seconds since 1970, as dateOf gives them. Unset means the option was not given, so no bound
  // applies.
  std::optional<double> since, until, pruneBefore;
  std::optional<std::string> user, device, report;
  enum { Table, Csv, Json } format = Table;
};

// The number of `n` digits at `at`, which moves past them; none when they are not all digits.
std::optional<int> digits(const std::string& s, std::size_t& at, int n) {
  // Checked before any character is read, so the loop cannot run past the end. After a failure
  // `at` may stand partway through the number; dateOf gives up then and does not use it again.
  if (at + std::size_t(n) > s.size()) return std::nullopt;
  int v = 0;
  for (int i = 0; i < n; ++i, ++at) {
    if (s[at] < '0' || s[at] > '9') return std::nullopt;
    v = v * 10 + (s[at] - '0');
  }
  return v;
}

// A local date and time, YYYY-MM-DD [HH:MM[:SS]], as seconds since 1970; none when it does not
// read as one.
std::optional<double> dateOf(const std::string& text) {
  std::tm t{};
  std::size_t at = 0;
  // Reads one fixed-width number and then steps over the separator that must follow it. With '\0'
  // as `after` it leaves the next character unread, for the caller to judge. For "2026-03-05
  // 14:30" `at` goes to 5, 8 and 10, past the space to 11, then to 14 and 16, the end of the text.
  auto field = [&](int n, int& into, char after) {
    const std::optional<int> v = digits(text, at, n);
    if (!v) return false;
    into = *v;
    if (after == '\0') return true;
    if (at >= text.size() || text[at] != after) return false;
    ++at;
    return true;
  };
  if (!field(4, t.tm_year, '-') || !field(2, t.tm_mon, '-') || !field(2, t.tm_mday, '\0')) return std::nullopt;
  if (at < text.size()) {
    if (text[at] != ' ' && text[at] != 'T') return std::nullopt;
    ++at;
    if (!field(2, t.tm_hour, ':') || !field(2, t.tm_min, '\0')) return std::nullopt;
    // The seconds may be missing, but whatever follows the minutes must be a colon. The comma
    // operator moves past it before the two digits are read.
    if (at < text.size() && (text[at] != ':' || (++at, !field(2, t.tm_sec, '\0')))) return std::nullopt;
  }
  // Refuses trailing text and times out of range. The ranges must be tested before mktime, which
  // would turn hour 25 into 01:00 of the next day instead of failing.
  if (at != text.size() || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59) return std::nullopt;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  // Lets mktime work out whether summer time applies on that date; 0 would read every date as
  // standard time.
  t.tm_isdst = -1;
  // mktime normalizes `t` in place, so the day and month as given are kept to compare with its
  // result. Month 00 is caught here too: it becomes -1, which mktime carries to December of the
  // year before.
  const int day = t.tm_mday, month = t.tm_mon;
  const std::time_t s = std::mktime(&t);
  // 2026-02-30 is no date: mktime would carry it into March.
  if (s == std::time_t(-1) || t.tm_mday != day || t.tm_mon != month) return std::nullopt;
  return double(s);
}

// The three readers below never fail on a field of another kind, such as a null: they give an
// empty string or 0, which the callers take as "not there".
std::string text(const Row& r, int f) {
  const Value& v = r.fields[f];
  return v.kind == Value::Kind::Text || v.kind == Value::Kind::Blob ? v.bytes : std::string();
}
std::int64_t integer(const Row& r, int f) {
  const Value& v = r.fields[f];
  // A real is cut toward zero, so 2.9 gives 2.
  return v.kind == Value::Kind::Integer ? v.integer : v.kind == Value::Kind::Real ? std::int64_t(v.real) : 0;
}
double real(const Row& r, int f) {
  const Value& v = r.fields[f];
  return v.kind == Value::Kind::Real ? v.real : v.kind == Value::Kind::Integer ? double(v.integer) : 0;
}

// Local time for people; UTC to the millisecond, ISO 8601, for programs.
std::string local(double s) {
  // A time of 0 or less stands for "not set" and is shown as nothing rather than as a date in
  // 1970.
  if (s <= 0) return "";
  const std::time_t t = std::time_t(std::floor(s));
  std::tm tm{};
  localtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &tm);
  return out;
}
// Written out by hand: a million of them through strftime were most of a listing's time.
void appendUtc(std::string& out, double s) {
  if (s <= 0) return;
  const LogTime t = logTime(s);
  auto put = [&](int v, int width, char after) {
    // Filled from the right, so short numbers get leading zeros: 7 at width 2 gives "07". There is
    // no terminating zero, hence the explicit length in append. The width must not exceed 8, and
    // higher digits that do not fit are dropped.
    char d[8];
    for (int i = width - 1; i >= 0; --i, v /= 10) d[i] = char('0' + v % 10);
    out.append(d, std::size_t(width));
    if (after) out += after;
  };
  put(t.year, 4, '-');
  put(t.month, 2, '-');
  put(t.day, 2, 'T');
  put(t.hour, 2, ':');
  put(t.minute, 2, ':');
  put(t.second, 2, '.');
  put(t.millisecond, 3, 'Z');
}

// Words for the ENDED column. The code is shown only for an exit or a signal, for instance "status
// 1" or "signal 9"; an ending that matches none of the named ones reads "not started".
std::string ending(const Row& r) {
  const std::string how = text(r, kEnding);
  const std::int64_t code = integer(r, kCode);
  if (how.empty()) return "not finished";
  if (how == kEndedExit) return "status " + std::to_string(code);
  if (how == kEndedSignal) return "signal " + std::to_string(code);
  if (how == kEndedStopped) return "stopped";
  return "not started";
}

// Lowers ASCII letters only, which leaves the bytes of multibyte UTF-8 characters as they are.
// Other letters therefore still match by exact case.
std::string folded(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// All given conditions must hold. The start time is taken from `since` inclusive to `until`
// exclusive, so --until 2026-03-01 leaves out that whole day, and adjoining ranges share no entry.
bool wanted(const Options& o, const Row& r) {
  const double started = real(r, kStarted);
  if (o.since && started < *o.since) return false;
  if (o.until && started >= *o.until) return false;
  if (o.user && text(r, kWho) != *o.user) return false;
  // Compares with the port field, which is also what the table shows under DEVICE. The "device"
  // column of CSV and JSON is a different field, kPortdes.
  if (o.device && text(r, kPort) != *o.device) return false;
  // A match anywhere in the description will do, whereas user and device must be equal in full.
  if (o.report && folded(text(r, kDescr)).find(folded(*o.report)) == std::string::npos) return false;
  return true;
}

// A field of a CSV line, quoted where it holds a comma, a quote or a line break.
void appendCsv(std::string& out, std::string_view s) {
  bool quote = false;
  for (char c : s) quote = quote || c == ',' || c == '"' || c == '\n' || c == '\r';
  if (!quote) {
    out.append(s);
    return;
  }
  out += '"';
  for (char c : s) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// A JSON string, quoted, with what JSON must escape escaped; the bytes as stored otherwise.
void appendJson(std::string& out, std::string_view s) {
  out += '"';
  // Unsigned, so that bytes of 0x80 and above are not taken for negative numbers and escaped as
  // control characters.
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
  out += '"';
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
    // A log of exactly 1000 entries fills the first batch, so a second scan is made; it comes back
    // empty and ends here. The line below can thus rely on there being a last row.
    if (rows.size() < std::size_t(kBatch)) return;
    const Row& last = rows[rows.size() - 1];
    // The next batch resumes from the last row's key and position. The position is needed because
    // entries may share the same key values.
    from = KeyBound{keyValuesOf(decl, key, last.fields), last.position, false};
  }
}

// The columns of --csv and --json, in order: what each one is, and which field it comes from.
struct Column {
  const char* name;
  enum Kind { Position, Time, Text, Number } kind;
  // Index into the row's fields. It is not read for Position, which comes from the row itself.
  int field;
};
// clang-format off
const Column kColumns[] = {
    {"entry", Column::Position, 0},      {"started", Column::Time, kStarted},   {"ended", Column::Time, kEnded},
    {"who", Column::Text, kWho},         {"host", Column::Text, kHost},         {"terminal", Column::Text, kTerminal},
    {"via", Column::Text, kVia},         {"report", Column::Number, kReport},   {"description", Column::Text, kDescr},
    {"rptin", Column::Number, kRptin},   {"port", Column::Text, kPort},         {"device", Column::Text, kPortdes},
    {"report_arg", Column::Text, kReportArg}, {"data_arg", Column::Text, kDataArg},
    {"device_arg", Column::Text, kDeviceArg}, {"ending", Column::Text, kEnding}, {"code", Column::Number, kCode},
    {"why", Column::Text, kWhy},
};
// clang-format on

// One entry as a CSV line or a JSON object, built in place and written at once.
void appendEntry(std::string& out, const Row& r, bool json) {
  out += json ? " {" : "";
  bool first = true;
  for (const Column& c : kColumns) {
    out += first ? "" : json ? ", " : ",";
    first = false;
    if (json) {
      out += '"';
      out += c.name;
      out += "\": ";
    }
    switch (c.kind) {
      case Column::Position: out += std::to_string(r.position); break;
      case Column::Number: out += std::to_string(integer(r, c.field)); break;
      case Column::Time: {
        std::string t;
        appendUtc(t, real(r, c.field));
        if (json)
          appendJson(out, t);
        else
          out += t;
        break;
      }
      case Column::Text: {
        const Value& v = r.fields[c.field];
        // A view of the row's own bytes, to spare a copy; it must not be kept beyond this row.
        const std::string_view text =
            v.kind == Value::Kind::Text || v.kind == Value::Kind::Blob ? std::string_view(v.bytes) : "";
        if (json)
          appendJson(out, text);
        else
          appendCsv(out, text);
        break;
      }
    }
  }
  out += json ? "}" : "\n";
}

std::string padded(std::string s, std::size_t width) {
  // Width in characters, for UTF-8 text.
  std::size_t chars = 0;
  // Counts every byte except UTF-8 continuation bytes (10xxxxxx), so "é" is two bytes but one
  // character. Text longer than the width is not cut and pushes the later columns right.
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  if (chars < width) s += std::string(width - chars, ' ');
  return s;
}

}  // namespace

// Returns 0 when done and 2 for an unknown option or a second FROM; other failures are thrown as
// Failure. `otherwise` is the place used when no FROM is given.
int printLog(const std::vector<std::string>& args, const StorePlace& otherwise, std::ostream& out, std::ostream& err) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves `i` past it. `a` still refers to the option itself, so
    // messages name the right one.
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
  // Refusing the filters matters because pruning ignores them: with --user it would otherwise
  // remove everyone's old entries. A FROM is still allowed.
  if (o.pruneBefore && (o.since || o.until || o.user || o.device || o.report || o.format != Options::Table))
    throw Failure("--prune-before takes no other option: it removes every entry sent before its date");

  const StorePlace place = o.from.empty() ? otherwise : tools::placeNamed(o.from);
  std::unique_ptr<RecordStore> store = std::move(makeStores(place, {SENDLOG.decl()}).front());
  FileStatus s = store->open();
  // A log that is not there counts as an empty one, not a failure. Programs still get well-formed
  // output: the CSV header alone, or an empty JSON array.
  if (s.code == kFileNotFound) {
    if (o.pruneBefore) {
      out << "no send log in " << place.shown() << ": nothing to prune\n";
      return 0;
    }
    if (o.format == Options::Json)
      out << "[]\n";
    else if (o.format == Options::Csv) {
      for (std::size_t c = 0; c < std::size(kColumns); ++c) out << (c ? "," : "") << kColumns[c].name;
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
      // An entry sent exactly at the given time is kept.
      if (real(r, kStarted) < *o.pruneBefore) old.push_back(r.position);
    });
    store->endSnapshot();
    if (FileStatus b = store->beginWrites(); !b.ok()) throw Failure("cannot write the send log: " + b.text);
    // An entry that is already gone is no error, since it may have been removed after the snapshot
    // ended. Any other failure rolls the whole transaction back.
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
  std::string line;
  if (o.format == Options::Csv) {
    // Must follow the order of kColumns, as appendEntry does for the lines below it.
    for (std::size_t c = 0; c < std::size(kColumns); ++c) out << (c ? "," : "") << kColumns[c].name;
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
    if (o.format != Options::Table) {
      line.clear();
      // The separator goes before each object, as it is not known whether another will follow.
      // `shown` has already been counted up, so 1 means the first entry.
      if (o.format == Options::Json) line += shown > 1 ? ",\n" : "\n";
      appendEntry(line, r, o.format == Options::Json);
      out.write(line.data(), std::streamsize(line.size()));
    } else {
      // -1 marks an entry with no end time, whose TOOK stays blank. A clock set back between start
      // and end gives 0.0 s rather than a negative time.
      const double took = real(r, kEnded) > 0 ? std::max(0.0, real(r, kEnded) - real(r, kStarted)) : -1;
      char tookText[24] = "";
      if (took >= 0) std::snprintf(tookText, sizeof tookText, "%.1f s", took);
      out << padded(local(real(r, kStarted)), 19) << "  " << padded(text(r, kWho), 10) << "  "
          << padded(text(r, kVia), 6) << "  " << padded(text(r, kDescr), 30) << "  " << padded(text(r, kPort), 14)
          << "  " << padded(ending(r), 12) << "  " << tookText << "\n";
    }
  });
  store->endSnapshot();
  // With no entries the bracket closes on the same line, giving "[]" just as for a log that is not
  // there.
  if (o.format == Options::Json) out << (shown ? "\n]\n" : "]\n");
  return 0;
}

}  // namespace kx::data_tool
