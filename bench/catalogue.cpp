/*
 * Makes the benchmark catalogues and keeps them between runs. ensureCatalogue compares a stamp in
 * the folder with the one it expects and returns at once when they match and both data files
 * exist. Otherwise the file service creates the files empty, fillReports writes the records of a
 * Generator straight into SQLite, and the file service builds the keys again. The stamp is written
 * last, so it stands only beside files that were finished. The records follow from the number of
 * reports alone, and locatorTexts draws on the same word lists, so a change to the lists changes
 * both.
 */
#include "bench/catalogue.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "data/reports.h"
#include "data/rozodi.h"

namespace kx::bench {

namespace {

namespace fs = std::filesystem;

// Bump when the records or the schema change, so that cached catalogues are made again.
constexpr int kGeneratorVersion = 4;
constexpr const char* kStampFile = "CATALOGUE.STAMP";
// The memo table's columns, as docs/data-files.md gives them.
constexpr const char* kMemoPosition = "POSITION";
constexpr const char* kMemoText = "MEMO";

// splitmix64: the same records on every machine and every run.
class Random {
 public:
  explicit Random(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. n must be above zero, since it is the divisor.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  // The top 53 bits, scaled by 2 to the -53, give a double from 0 up to but not including 1, so
  // chance(0) never holds and chance(1) always does.
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    // The list must not be empty, as its size goes to below as the divisor. The reference points
    // into the list itself.
    return v[below(static_cast<int>(v.size()))];
  }

 private:
  std::uint64_t s_;
};

const std::vector<std::string> kSubjects = {
    "Sales",          "Purchasing",   "Inventory",    "Payroll",    "Accounts Payable", "Accounts Receivable",
    "General Ledger", "Customer",     "Vendor",       "Shipping",   "Production",       "Quality Control",
    "Budget",         "Fixed Assets", "Cash",         "Sales Tax",  "Personnel",        "Warehouse",
    "Commission",     "Freight",      "Crédit Notes", "Back Orders"};
const std::vector<std::string> kKinds = {
    "Summary", "Detail",  "Aging",      "Analysis", "Register",  "Listing",   "Forecast",    "Variance",      "Status",
    "Journal", "History", "Exceptions", "Labels",   "Statement", "Valuation", "Audit Trail", "Reconciliation"};
const std::vector<std::string> kQualifiers = {"by Region", "by Customer", "by Product",   "by Month",
                                              "by Branch", "by Salesman", "Year to Date", "Month End",
                                              "Weekly",    "Daily",       "Quarterly",    "Annual"};
const std::vector<std::string> kRegions = {"North", "South", "East", "West", "Central", "Export"};
// Names every site has, repeated by the thousand in a large catalogue; the first one most.
const std::vector<std::string> kStandardNames = {"Daily Cash Report",     "Daily Cash Report", "Daily Cash Report",
                                                 "Monthly Sales Summary", "Trial Balance",     "Stock Valuation",
                                                 "Aged Receivables"};
const std::vector<std::string> kMemoLines = {"Print on 132-column green-bar paper.",
                                             "Two copies: one to the branch manager, one to file.",
                                             "Run after the month-end close, never before.",
                                             "Check that the period totals agree with the ledger.",
                                             "Landscape, 10 characters to the inch.",
                                             "Send the summary page to accounting by noon.",
                                             "If the run fails, call the computer room on extension 214.",
                                             "Do not print the detail section for inactive customers.",
                                             "Tear off the banner page before filing.",
                                             "Keep for seven years (tax records).",
                                             "Ask for the new period code before the first run of a year.",
                                             "Totals only; the detail goes to the auditors on request.",
                                             "Use the pre-printed forms in the second drawer.",
                                             "Takes about forty minutes on the whole file."};

// Works byte by byte: in the C locale the two bytes of an accented letter stay as they are, so
// "Crédit" becomes "CRéDIT".
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
// Makes a folder name: "Accounts Payable" gives "accounts_payable". A run of blanks becomes one
// underscore, blanks at the start go, and other characters are dropped, so in the C locale "Crédit
// Notes" gives "crdit_notes".
std::string slug(const std::string& s) {
  std::string out;
  for (unsigned char c : s)
    if (std::isalnum(c))
      out += static_cast<char>(std::tolower(c));
    else if (c == ' ' && !out.empty() && out.back() != '_')
      out += '_';
  return out;
}

// Cut to the field's 50 characters on a character boundary (the text is UTF-8).
std::string fitDescription(std::string s) {
  std::size_t chars = 0, i = 0;
  // UTF-8 continuation bytes (10xxxxxx) are not counted. The loop stops at the first byte of
  // character 51, so i is then the length in bytes of the first 50 characters.
  for (; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && ++chars > 50) break;
  s.resize(i);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// One generated record before it is spread over the columns. An empty memo means that the report
// gets no memo row.
struct Report {
  std::string descr, rptPath, rptDef, datPath, dataDef, memo;
};

// All choices come from one stream of random numbers, in the order of the calls. Adding, removing
// or moving a single draw changes every record after it, so such a change needs a new
// kGeneratorVersion.
class Generator {
 public:
  // The count is part of the seed, so a small catalogue is not simply the start of a larger one.
  explicit Generator(int reports) : r_(0x4B5853484C495354ULL ^ static_cast<std::uint64_t>(reports)) {}

  Report next() {
    Report rep;
    // Drawn even when the description comes from elsewhere, because the paths and definition names
    // below are made from it.
    const std::string& subject = r_.pick(kSubjects);
    if (r_.chance(0.015)) {
      rep.descr = r_.pick(kStandardNames);
    } else if (!made_.empty() && r_.chance(0.07)) {
      // A report copied and kept under the same name, sometimes typed in other capitals.
      rep.descr = made_[r_.below(static_cast<int>(made_.size()))];
      // Three repeats in ten change their case, half of them to capitals and half to small
      // letters.
      if (r_.chance(0.3)) rep.descr = r_.chance(0.5) ? upper(rep.descr) : lower(rep.descr);
    } else {
      std::string d = subject + " " + r_.pick(kKinds);
      if (r_.chance(0.7)) d += " " + r_.pick(kQualifiers);
      // Of ten values, 0 to 2 add a region, 3 to 5 a branch from 001 to 400, 6 and 7 a year from
      // 1985 to 1996, and 8 and 9 nothing.
      int tail = r_.below(10);
      if (tail < 3)
        d += " - " + r_.pick(kRegions);
      else if (tail < 6)
        d += " Branch " + threeDigits(1 + r_.below(400));
      else if (tail < 8)
        d += " FY" + std::to_string(1985 + r_.below(12));
      // Old records were often typed in capitals.
      int casing = r_.below(20);
      if (casing < 2)
        d = upper(d);
      else if (casing == 2)
        d = lower(d);
      // The parts can run past the field: "Accounts Receivable Reconciliation Year to Date Branch
      // 123" has 58 characters and is cut to end in "Year to Date Br".
      rep.descr = fitDescription(d);
    }
    // Keep a bounded sample of earlier names to repeat from.
    if (made_.size() < 50000)
      made_.push_back(rep.descr);
    else
      made_[r_.below(50000)] = rep.descr;

    const std::string dir = slug(subject);
    rep.rptPath = "/srv/kx/reports/" + dir + "/";
    // For example "SAL0042.DEF". These names are not unique: the number may come up again, and
    // both Accounts subjects start with "ACC".
    rep.rptDef = upper(dir.substr(0, 3)) + fourDigits(r_.below(10000)) + ".DEF";
    rep.datPath = "/srv/kx/data/" + dir + "/";
    // Depends on the subject alone, so all reports of one subject share it. "Sales Tax" gives
    // "SALES_TA.DEF", and both Accounts subjects give "ACCOUNTS.DEF".
    rep.dataDef = upper(dir.substr(0, 8)) + ".DEF";
    // One report in ten gets a memo of 2 to 20 lines, with a newline between them but none at the
    // end. A line may occur more than once.
    if (r_.chance(0.1)) {
      int lines = 2 + r_.below(19);
      for (int i = 0; i < lines; ++i) rep.memo += (i ? "\n" : "") + r_.pick(kMemoLines);
    }
    return rep;
  }

 private:
  static std::string threeDigits(int n) {
    char b[8];
    std::snprintf(b, sizeof b, "%03d", n);
    return b;
  }
  static std::string fourDigits(int n) {
    char b[8];
    std::snprintf(b, sizeof b, "%04d", n);
    return b;
  }

  Random r_;
  // Holds the descriptions as finally given, repeats and standard names included, so a name
  // already copied is the likelier to be copied again. Once 50000 are held, each new one replaces
  // another at random.
  std::vector<std::string> made_;
};

// Turns the file service's error text into an exception. It takes no result from the call it
// judges, so it belongs directly after that call.
void check(const std::string& what) {
  if (!clip(errorText()).empty()) throw std::runtime_error(what + ": " + errorText());
}

// The current directory is where the file service finds its files.
class InDirectory {
 public:
  // The old directory is stored before the change, so a failed change leaves nothing to undo. The
  // current directory belongs to the whole process, not just to this thread.
  explicit InDirectory(const fs::path& dir) : back_(fs::current_path()) { fs::current_path(dir); }
  // Runs on an exception too, so a failed build still returns the caller to where it was.
  ~InDirectory() { fs::current_path(back_); }

 private:
  fs::path back_;
};

// Owns one SQLite connection and turns failures into std::runtime_error. Statements from prepare
// belong to the caller, who must finalize them.
class Sql {
 public:
  explicit Sql(const std::string& file) {
    // Without SQLITE_OPEN_CREATE a missing file is an error rather than a new, empty database.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) fail("open " + file);
  }
  ~Sql() { sqlite3_close_v2(db_); }
  void exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) fail(sql);
    return s;
  }
  // For statements that return no rows. The reset makes the statement ready for the next values
  // but keeps the old ones bound, so the caller must bind every parameter again.
  void run(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) fail("insert");
    sqlite3_reset(s);
  }
  sqlite3* db() { return db_; }
  // sqlite3_errmsg describes the latest call on the connection, so this must come before any other
  // call on it.
  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + (db_ ? sqlite3_errmsg(db_) : "no database"));
  }

 private:
  sqlite3* db_ = nullptr;
};

// Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text, so the string may change
// or go before the statement runs.
void bindText(sqlite3_stmt* s, int i, const std::string& t) {
  sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

// Fills the REPORTS.DAT that the file service has just made. Its keys and the triggers of its find
// index are dropped first and built again by the file service afterwards: sorting once is far
// quicker than a million index inserts.
void fillReports(int reports) {
  const FileDecl& decl = REPORTS.decl();
  // The name has no folder, so this must run while InDirectory has the catalogue's folder as the
  // current one.
  Sql sql(decl.fileName);
  // SQLite no longer waits for the disk. A run cut short may leave a damaged file, but it also
  // leaves no stamp, so the next run starts afresh.
  sql.exec("PRAGMA synchronous = OFF");
  // A negative size is in KiB: 262144 KiB are 256 MiB.
  sql.exec("PRAGMA cache_size = -262144");
  // The keys and their copies.
  std::vector<std::string> indexes, triggers;
  // Indexes without SQL text are those SQLite makes itself for UNIQUE and PRIMARY KEY, which
  // cannot be dropped. The names are gathered first and the query finalized, because SQLite
  // refuses to drop an index while a query is still reading.
  sqlite3_stmt* names = sql.prepare("SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = '" +
                                    decl.label + "' AND sql IS NOT NULL");
  while (sqlite3_step(names) == SQLITE_ROW)
    indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(names, 0)));
  sqlite3_finalize(names);
  for (const std::string& i : indexes) sql.exec("DROP INDEX " + i);
  names = sql.prepare("SELECT name FROM sqlite_schema WHERE type = 'trigger'");
  while (sqlite3_step(names) == SQLITE_ROW)
    triggers.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(names, 0)));
  sqlite3_finalize(names);
  for (const std::string& t : triggers) sql.exec("DROP TRIGGER " + t);

  // Both lists follow the order of decl.fields, so the mark numbered f + 1 belongs to field f. The
  // binding below relies on this.
  std::string cols, marks;
  for (const FieldDecl& f : decl.fields) {
    cols += (cols.empty() ? "" : ", ") + f.name;
    marks += marks.empty() ? "?" : ", ?";
  }
  sql.exec("BEGIN");
  sqlite3_stmt* insert = sql.prepare("INSERT INTO " + decl.label + " (" + cols + ") VALUES (" + marks + ")");
  sqlite3_stmt* memo =
      sql.prepare("INSERT INTO " + decl.memo->name + " (" + kMemoPosition + ", " + kMemoText + ") VALUES (?, ?)");
  Generator gen(reports);
  for (int i = 0; i < reports; ++i) {
    Report rep = gen.next();
    for (std::size_t f = 0; f < decl.fields.size(); ++f) {
      // Fields are matched by name, so their order in the declaration may change freely. An
      // unknown one throws at the first report instead of being left empty.
      const std::string& name = decl.fields[f].name;
      int col = static_cast<int>(f) + 1;
      if (name == "DESCR")
        bindText(insert, col, rep.descr);
      else if (name == "RPT_PATH")
        bindText(insert, col, rep.rptPath);
      else if (name == "RPT_DEF")
        bindText(insert, col, rep.rptDef);
      else if (name == "DAT_PATH")
        bindText(insert, col, rep.datPath);
      else if (name == "DATA_DEF")
        bindText(insert, col, rep.dataDef);
      else if (name == "RPTIN")
        sqlite3_bind_int(insert, col, i + 1);
      else
        throw std::runtime_error("the generator does not know the field " + name);
    }
    sql.run(insert);
    if (!rep.memo.empty()) {
      // A memo is tied to its report by the report's rowid. It must be read before the memo goes
      // in, as that insert may set a new last rowid.
      sqlite3_bind_int64(memo, 1, sqlite3_last_insert_rowid(sql.db()));
      bindText(memo, 2, rep.memo);
      sql.run(memo);
    }
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(memo);
  sql.exec("COMMIT");
}

void makeDevices() {
  ROZODI.create();
  check("create ROZODI.DAT");
  struct Device {
    const char* port;
    const char* description;
    double order;
  };
  for (const Device& d :
       {Device{"LPT1", "Office Printer", 1}, Device{"LPT2", "Line Printer", 2}, Device{"COM1", "Label Printer", 3},
        Device{"FILE", "To a File", 4}, Device{"SCREEN", "Screen", 5}}) {
    ROZODI.clear();
    KXP.PORT = d.port;
    KXP.PORTDES = d.description;
    KXP.PORTORD = d.order;
    ROZODI.add();
    check("add a device");
  }
  ROZODI.close();
}

// A file that cannot be opened reads as empty, which never equals a stamp, so a missing stamp
// needs no case of its own.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

void ensureCatalogue(const std::string& dir, int reports) {
  const fs::path folder(dir);
  const std::string stamp =
      "kx-bench-catalogue " + std::to_string(kGeneratorVersion) + " reports " + std::to_string(reports) + "\n";
  const std::vector<std::string> files = {REPORTS.decl().fileName, ROZODI.decl().fileName};
  fs::create_directories(folder);
  // Only the stamp's text and the presence of the files are tested, not what the files hold.
  bool whole = readFile(folder / kStampFile) == stamp;
  for (const std::string& f : files) whole = whole && fs::exists(folder / f);
  if (whole) return;

  // A half-made catalogue goes whole, journals included: nothing in it is worth keeping.
  fs::remove(folder / kStampFile);
  for (const std::string& f : files) {
    fs::remove(folder / f);
    fs::remove(folder / (f + "-journal"));
  }
  {
    InDirectory in(folder);
    REPORTS.close();
    ROZODI.close();
    REPORTS.create();
    check("create REPORTS.DAT");
    // Closed so that fillReports can change the file through its own connection.
    REPORTS.close();
    makeDevices();
    // With no reports the file keeps the keys it was created with, and there is nothing to build.
    if (reports > 0) {
      fillReports(reports);
      REPORTS.open();
      // With its indexes dropped the file must open with kKeysDamaged. Any other outcome, even a
      // clean open, means that the file is not in the state expected here, and the work stops.
      if (errorCode() != kKeysDamaged) throw std::runtime_error("REPORTS.DAT opened without its keys");
      REPORTS.buildKeys();
      check("build the keys of REPORTS.DAT");
      REPORTS.close();
    }
    // Proves that the finished file opens without an error before the stamp vouches for it.
    REPORTS.open();
    check("open REPORTS.DAT");
    REPORTS.close();
  }
  // Written after InDirectory has put the old directory back, so that a relative `dir` still leads
  // to the same folder.
  std::ofstream(folder / kStampFile) << stamp;
}

// Pairs subject and kind by their place in the lists, going round the subjects at most twice and
// stopping at 16 texts. Length 10 gives "Sales Summ", "Purchasing", "Inventory " and so on. Long
// or very short lengths can give fewer.
std::vector<std::string> locatorTexts(int length) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < kSubjects.size() * 2 && out.size() < 16; ++i) {
    const std::string& subject = kSubjects[i % kSubjects.size()];
    if (subject.find('\xC3') != std::string::npos) continue;  // typed as ASCII
    std::string text = (subject + " " + kKinds[i % kKinds.size()]).substr(0, length);
    // Pairs shorter than `length` are left out, and so are texts already taken, whatever their
    // case: at length 5 both Accounts subjects give "Accou", which is kept once.
    if (static_cast<int>(text.size()) == length && seen.insert(lower(text)).second) out.push_back(text);
  }
  return out;
}

}  // namespace kx::bench
