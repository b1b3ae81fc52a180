/*
 * Turns the command line into catalogue work: run() builds the command table, and tools::run fills
 * the shared place options before it calls a command's lambda. Copying streams rows from one set
 * of stores to the other inside a transaction, then compares the order of record positions under
 * every key and commits only if they agree. Checking keeps going after a fault and counts what it
 * finds, whereas copying and initialising stop at the first Failure. Export, import and the log
 * listing are handed on once their place is chosen. Progress lines go to standard error, results
 * to standard output.
 */
#include "tools/kxdata/kxdata.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>

#include "tools/common/commands.h"
#include "tools/kxdata/catalogue.h"
#include "tools/kxdata/send_log_listing.h"
#include "tools/kxdata/text_io.h"

namespace kx::data_tool {

namespace {

constexpr const char* kUsage =
    "Usage: kxdata [--directory DIR | --database CONNINFO] COMMAND\n"
    "Makes, moves and checks a KX Shell catalogue: REPORTS.DAT with its instructions and\n"
    "ROZODI.DAT.\n"
    "\n"
    "  kxdata init [TO] [--owner R] [--editor R] [--sender R]\n"
    "                         makes an empty catalogue; on a server owned by the role R of\n"
    "                         --owner (kxowner), with the grants --editor (kxedit) and --sender\n"
    "                         (kxsend) need; run again, it mends ownership and grants\n"
    "  kxdata copy FROM TO    copies every record, at the same record positions, into an empty\n"
    "                         catalogue, all in one transaction; the counts and keys of both are\n"
    "                         compared before it is committed; TO is made when it is missing\n"
    "  kxdata check [FROM]    checks a catalogue: the schema, every key against the others, the\n"
    "                         store's own check, and on a server who owns it and who may change\n"
    "                         it; exit status 0 when nothing is wrong\n"
    "  kxdata export [FROM] --csv|--json\n"
    "                         writes every report with its instructions and every device on\n"
    "                         standard output, as CSV or JSON\n"
    "  kxdata import TO FILE  reads such a file into an empty catalogue, in one transaction:\n"
    "                         nothing is written unless every line is good\n"
    "  kxdata log [FROM] [--since DATE] [--until DATE] [--user NAME] [--device PORT]\n"
    "             [--report TEXT] [--csv | --json]\n"
    "                         prints the send log, newest first: a table, or CSV or JSON\n"
    "  kxdata log [FROM] --prune-before DATE\n"
    "                         removes the entries sent before DATE, in one transaction\n"
    "  kxdata --help          this text\n"
    "  kxdata --version       the version\n"
    "\n"
    "FROM and TO are each a directory (the SQLite files in it) or a PostgreSQL connection\n"
    "string or URI (\"host=db dbname=reports\", postgresql://db/reports): the schema kxshell\n"
    "of that database. Left out, they are --database CONNINFO, else --directory DIR, else\n"
    "KX_DATABASE, else the current directory: an option given wins over KX_DATABASE, as for\n"
    "kxshell and kxdevices. A password belongs in ~/.pgpass (or PGPASSFILE), not in the string.\n"
    "The catalogue's send log SENDLOG.DAT (kxshell.sendlog) is made, copied and checked with it.\n"
    "DATE is YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS], local time.\n"
    "On a terminal, copy, check, export and import show how far they are on standard error.\n";

constexpr const char* kUsageLine =
    "Usage: kxdata [--directory DIR | --database CONNINFO] init [TO] | copy FROM TO | check [FROM] |\n"
    "       export [FROM] --csv|--json | import TO FILE | log [FROM] [OPTIONS]";

using tools::Failure;
using tools::Usage;

// Asks for no fields, so the walk uses its larger batches and r.position is what matters. The
// result is in key order; a caller that wants to compare two keys has to sort it first.
std::vector<std::int64_t> positionsByKey(RecordStore& store, const FileDecl& decl, int key, const std::string& what,
                                         tools::Progress* progress = nullptr) {
  std::vector<std::int64_t> out;
  walkFields(
      store, decl, key, FieldSet::none(),
      [&](const Row& r) {
        out.push_back(r.position);
        if (progress) progress->done(long(out.size()));
      },
      what);
  return out;
}

// The digest of `key`'s order in `store`: the store's own, else a walk of the key, shown on a
// terminal as `doing`, of `total` records.
KeyDigest keyDigest(RecordStore& store, const FileDecl& decl, int key, const std::string& what, std::ostream& err,
                    bool terminal, const std::string& doing, long total) {
  // Stays empty when the store has no digest of its own to offer, which is not an error; the
  // positions are then walked and digested here. Both ways must describe the same order, since
  // copy() compares one with the other.
  std::optional<KeyDigest> digest;
  if (FileStatus s = store.digestKeyOrder(key, digest); !s.ok()) throw Failure("cannot read " + what + ": " + s.text);
  if (digest) return *digest;
  tools::Progress shown(err, terminal, doing, total);
  KeyDigester positions;
  long n = 0;
  walkFields(
      store, decl, key, FieldSet::none(),
      [&](const Row& r) {
        positions.add(r.position);
        shown.done(++n);
      },
      what);
  return positions.done();
}

// What `f` gives, said on a terminal as `doing` once the wait lasts, as a Progress line is.
template <class T>
T awaited(std::future<T>& f, std::ostream& err, bool terminal, const std::string& doing) {
  // Off a terminal the wait is skipped and get() below does the blocking. On one, work that ends
  // within half a second shows nothing, so short comparisons do not flicker.
  const bool shown = terminal && f.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready;
  if (shown) err << "\r\033[K" << doing << std::flush;
  // get() rethrows what the thread threw. The line is cleared on that path too, so that the error
  // message does not run on behind the progress text.
  try {
    T value = f.get();
    if (shown) err << "\r\033[K" << std::flush;
    return value;
  } catch (...) {
    if (shown) err << "\r\033[K" << std::flush;
    throw;
  }
}

int copy(const std::string& fromText, const std::string& toText, std::ostream& out, std::ostream& err) {
  // FROM is resolved first, so a FROM that cannot be used fails before a directory for TO is made.
  // Both take the log in as a third file, which keeps their file indexes alike.
  Catalogue from(tools::placeNamed(fromText), true), to(tools::placeNamed(toText, true), true);
  const std::size_t n = from.files.size();
  // Compares the directories themselves, not their spelling, so "data" and "./data" are found to
  // be the same. Both exist by now, as equivalent() needs; an empty path stands for the current
  // directory.
  if (from.place.inDirectory() && to.place.inDirectory() &&
      std::filesystem::equivalent(from.place.where.empty() ? "." : from.place.where,
                                  to.place.where.empty() ? "." : to.place.where))
    throw Failure("FROM and TO are the same directory");

  // FROM is opened before TO, so a FROM without a catalogue fails before openEmptyToWrite creates
  // files in TO.
  const std::vector<bool> present = from.openToRead();
  to.openEmptyToWrite();

  // One snapshot of FROM for the whole copy, one transaction on TO (one for each file in a
  // directory), committed only when what it holds agrees with FROM.
  for (std::size_t i = 0; i < n; ++i)
    if (FileStatus b = present[i] ? from.stores[i]->beginSnapshot() : FileStatus{}; !b.ok())
      throw Failure("cannot read " + from.shown() + ": " + b.text);
  std::vector<long> copied(n, 0), memos(n, 0);
  // Undoes the writes if it is destroyed before commit(), so every throw below leaves TO without
  // the copied records. It is declared after `to` and so is destroyed while the stores still
  // exist.
  AllWrites writes(to);
  const bool terminal = tools::errIsTerminal();
  for (std::size_t i = 0; i < n; ++i) {
    // A file FROM does not have is passed over; openEmptyToWrite has already made its empty
    // counterpart in TO.
    if (!present[i]) continue;
    const FileDecl& decl = from.files[i];
    RecordStore& source = *from.stores[i];
    RecordStore& target = *to.stores[i];
    const std::string where = decl.fileName + " in " + from.shown();
    // Counting costs a whole walk of the first key and serves just the bar, so it is left out off
    // a terminal.
    const long total = terminal ? countRecords(source, decl, where) : 0;
    // The walk goes in position order where FROM reads so (many times faster than by a key) and
    // TO takes it, else by the first key, in the snapshot: its positions are then that key's order.
    const bool byPosition = source.readsInPositionOrder() && target.putsInAnyOrder();
    // Filled during the copy when that walk follows the first key, which saves walking the same
    // key again for the comparison. In position order it stays unused.
    KeyDigester firstKey;
    {
      // Scoped to the copy, so that its line is wiped before the comparison draws its own.
      tools::Progress progress(err, terminal, "copying " + decl.fileName, total);
      // Rows are read from `source` on another thread while this lambda writes `target` on the
      // present one. The reader has been joined when the call returns, so `source` is free for the
      // key walks that follow.
      walkAhead(
          source, decl, byPosition ? kInPositionOrder : 0,
          [&](Row& row) {
            if (!byPosition) firstKey.add(row.position);
            if (row.memo && !row.memo->empty()) ++memos[i];
            if (FileStatus s = target.put(row); !s.ok())
              throw Failure("cannot copy the record at position " + std::to_string(row.position) + " of " +
                            decl.fileName + ": " + s.text);
            // Counts after a successful put, so copied[i] is the number of records TO accepted and
            // can be held against the digests below.
            progress.done(++copied[i]);
          },
          where);
    }
    // Both sides alike, key by key, before anything is committed: the same records in the same
    // order, as digests of their positions. What TO works out itself (on a server, its keys built
    // first) it does on a thread while FROM's keys are walked here; only this thread draws.
    const std::string there = decl.fileName + " in " + to.shown();
    // Until awaited() returns, the thread has `target` to itself and this one keeps to `source`.
    // If a walk here throws, the future's destructor waits for the thread, and what it captured by
    // reference was declared earlier and is still alive.
    auto theirs = std::async(std::launch::async, [&] {
      std::vector<std::optional<KeyDigest>> own(decl.keys.size());
      for (std::size_t k = 0; k < own.size(); ++k)
        if (FileStatus s = target.digestKeyOrder(int(k), own[k]); !s.ok())
          throw Failure("cannot read " + there + ": " + s.text);
      return own;
    });
    std::vector<KeyDigest> ours;
    // Puts the first key at index 0, and the loop starts at ours.size(): with three keys it walks
    // 1 and 2 after a copy by key, but 0, 1 and 2 after a copy by position.
    if (!byPosition) ours.push_back(firstKey.done());
    for (std::size_t k = ours.size(); k < decl.keys.size(); ++k)
      ours.push_back(keyDigest(source, decl, int(k), where, err, terminal,
                               "comparing " + decl.fileName + " by " + decl.keys[k].name, copied[i]));
    // Also the point where a Failure from the thread surfaces. After it, `target` may be used here
    // again, which the walks for keys without a digest rely on.
    const std::vector<std::optional<KeyDigest>> own = awaited(theirs, err, terminal, "comparing " + there);
    for (std::size_t k = 0; k < decl.keys.size(); ++k) {
      const KeyDigest& a = ours[k];
      // The store may answer for some keys and not for others, so the fallback is decided key by
      // key.
      const KeyDigest b = own[k] ? *own[k]
                                 : keyDigest(target, decl, int(k), there, err, terminal,
                                             "comparing " + decl.fileName + " by " + decl.keys[k].name, copied[i]);
      // The count catches an index of FROM that lost a row: if 1200 records were copied and this
      // key gives 1199, the copy is refused even where both digests are equal.
      if (a.records != copied[i] || a != b)
        throw Failure("the copy of " + decl.fileName + " does not agree with it by the key " + decl.keys[k].name +
                      " (" + std::to_string(a.records) + " records, " + std::to_string(b.records) +
                      " copied): nothing was written");
    }
  }
  // Comes after every file has been compared, so a mismatch in the last one also keeps the earlier
  // ones from being committed.
  writes.commit();
  for (std::size_t i = 0; i < n; ++i)
    if (present[i]) from.stores[i]->endSnapshot();
  // The joining words depend on the log: "2 reports (1 with instructions), 3 devices and 5 log
  // entries" with it, "2 reports (1 with instructions) and 3 devices" without.
  out << "copied " << copied[0] << (copied[0] == 1 ? " report" : " reports") << " (" << memos[0]
      << " with instructions)" << (present[Catalogue::kLogFile] ? ", " : " and ") << copied[1]
      << (copied[1] == 1 ? " device" : " devices");
  if (present[Catalogue::kLogFile])
    out << " and " << copied[Catalogue::kLogFile] << (copied[Catalogue::kLogFile] == 1 ? " log entry" : " log entries");
  out << " from " << from.shown() << " to " << to.shown() << "\n";
  return 0;
}

// The check's findings, from every file and every part of the check: one line each, counted.
struct Findings {
  std::ostream& out;
  int faults = 0;
  void fault(const std::string& name, const std::string& what) {
    out << name << ": " << what << "\n";
    ++faults;
  }
  // Not counted, so a note does not change the exit status.
  void note(const std::string& name, const std::string& what) { out << name << ": note: " << what << "\n"; }
};

// Checks one file and adds to `found`. Trouble with it is recorded and not thrown as a Failure, so
// check() goes on to the next file; `missing` grows for an absent file other than the log.
void checkFile(Catalogue& c, std::size_t i, Findings& found, bool terminal, std::ostream& err, int& missing) {
  const FileDecl& decl = c.files[i];
  const std::string& name = decl.fileName;
  RecordStore& store = *c.stores[i];
  FileStatus s = store.open();
  if (s.code == kFileNotFound) {
    if (c.isLog(i)) {
      found.out << name << ": missing (made with the first send)\n";
      return;
    }
    found.out << name << ": missing (KX Shell makes it empty when it starts)\n";
    ++missing;
    return;
  }
  if (s.code == kKeysDamaged)
    found.fault(name, "a key is missing or differs from its declaration (KX Shell rebuilds the keys when it starts)");
  else if (s.code == kMemoMissing)
    found.fault(name, "the table of its memo, " + decl.memo->name + ", is missing");
  else if (!s.ok())
    return found.fault(name, "cannot be opened: " + s.text);
  // Damaged keys or a missing memo table have been recorded as faults, yet the store may still be
  // open; then the checks below run on what can be read.
  if (!store.isOpen()) return;
  store.readingWhole();
  try {
    // Every key walks the same records: an index that lost or kept a row shows here.
    std::vector<std::int64_t> first;
    const long total = terminal ? countRecords(store, decl, name) : 0;
    for (std::size_t k = 0; k < decl.keys.size(); ++k) {
      tools::Progress progress(err, terminal, "checking " + name + " by " + decl.keys[k].name, total);
      auto positions = positionsByKey(store, decl, int(k), name, &progress);
      // Keys give the same records in different orders, so they are compared sorted: 3, 1, 2 and
      // 2, 3, 1 both become 1, 2, 3, while an index that lost record 2 leaves 1, 3.
      std::sort(positions.begin(), positions.end());
      // Sorting has put equal positions side by side, so looking at neighbours is enough to find a
      // record given twice.
      if (std::adjacent_find(positions.begin(), positions.end()) != positions.end())
        found.fault(name, "the key " + decl.keys[k].name + " gives a record twice");
      // The first key's positions become the yardstick for the others. They are moved away here,
      // so the test for doubles has to come before this.
      if (k == 0)
        first = std::move(positions);
      else if (positions != first)
        found.fault(name, "the keys " + decl.keys[0].name + " (" + std::to_string(first.size()) + " records) and " +
                              decl.keys[k].name + " (" + std::to_string(positions.size()) + ") disagree");
    }
    std::vector<std::string> problems, notes;
    if (FileStatus r = store.checkIntegrity(problems, notes); !r.ok())
      found.fault(name, "cannot be checked: " + r.text);
    // Listed even after the store's check failed, so that whatever it found up to then is still
    // reported.
    for (const auto& p : problems) found.fault(name, p);
    for (const auto& n : notes) found.note(name, n);
    found.out << name << ": " << first.size() << (first.size() == 1 ? " record" : " records") << " checked\n";
  } catch (const Failure& f) {
    // A read that fails halfway becomes one more fault of this file; its "checked" line is then
    // not printed.
    found.fault(name, f.text());
  }
}

int check(const StorePlace& place, std::ostream& out, std::ostream& err) {
  Catalogue c(place, true);
  out << "checking " << c.shown() << "\n";
  Findings found{out};
  int missing = 0;
  const bool terminal = tools::errIsTerminal();
  for (std::size_t i = 0; i < c.files.size(); ++i) checkFile(c, i, found, terminal, err, missing);
  // kLogFile is 2, which is also the number of files ahead of the log. With both of them missing
  // there is no catalogue, whether or not a log is there, and the status is 1 although no fault
  // was counted.
  if (missing == int(Catalogue::kLogFile)) {
    out << "no catalogue in " << c.shown() << "\n";
    return 1;
  }
  // Who owns the catalogue and who may change it, where the store has accounts.
  if (place.kind->checkAccess) {
    std::vector<std::string> problems;
    if (FileStatus s = place.kind->checkAccess(place.where, problems); !s.ok())
      found.fault("access", "cannot be checked: " + s.text);
    for (const auto& p : problems) found.fault("access", p);
    // Said as a note, because the problems it sums up have already been counted one by one.
    if (!problems.empty())
      found.note("access", "kxdata init on this database, as its owner or a superuser, mends all of these");
  }
  if (found.faults == 0)
    out << "no faults found\n";
  else
    out << found.faults << (found.faults == 1 ? " fault" : " faults") << " found\n";
  return found.faults == 0 ? 0 : 1;
}

// Has two ways to work: a kind of place with its own prepare() does everything there, roles
// included; otherwise the files are opened one by one and made or mended. Neither asks for an
// empty catalogue, so it can be run again on one in use.
int init(const StorePlace& place, const CatalogueRoles& roles, bool rolesGiven, std::ostream& out) {
  Catalogue c(place, true);
  std::vector<std::string> said;
  if (place.kind->prepare) {
    if (FileStatus s = place.kind->prepare(place.where, c.files, roles, said); !s.ok())
      throw Failure("cannot make the catalogue in " + c.shown() + ": " + s.text);
  } else {
    // Refused before a file is opened or made, so a mistaken option leaves nothing behind.
    if (rolesGiven) throw Failure("--owner, --editor and --sender are for a catalogue on a server");
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      RecordStore& store = *c.stores[i];
      FileStatus s = store.open();
      // A file that opens well matches neither case and adds no line. Run on a whole catalogue,
      // this branch therefore prints just that it is ready.
      if (s.code == kFileNotFound) {
        s = store.create();
        if (s.ok()) said.push_back("made " + c.files[i].fileName);
      } else if (s.code == kKeysDamaged) {
        s = store.buildKeys();
        if (s.ok()) said.push_back("rebuilt the keys of " + c.files[i].fileName);
      }
      if (!s.ok()) throw Failure("cannot make " + c.files[i].fileName + " in " + c.shown() + ": " + s.text);
    }
  }
  for (const auto& line : said) out << line << "\n";
  out << "the catalogue in " << c.shown() << " is ready\n";
  return 0;
}

// init's own options: --owner, --editor and --sender, each with its role's name.
CatalogueRoles rolesOf(std::vector<std::string>& args, bool& given) {
  CatalogueRoles roles;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Accepts both "--owner=R" and "--owner R": the name ends at the '=' or is the whole argument,
    // and comparing the lengths below tells which form it was.
    const std::string name = a.substr(0, a.find('='));
    std::string* into = name == "--owner"    ? &roles.owner
                        : name == "--editor" ? &roles.editor
                        : name == "--sender" ? &roles.sender
                                             : nullptr;
    if (!into) {
      // Tested before the argument is kept as a place, so a misspelt "--ownr" is reported and not
      // taken for TO.
      if (a.rfind("--", 0) == 0) throw Usage("unknown option '" + a + "'");
      rest.push_back(a);
      continue;
    }
    if (name.size() < a.size())
      *into = a.substr(name.size() + 1);
    else if (i + 1 < args.size())
      *into = args[++i];
    else
      throw Usage(name + " needs a value: " + name + " ROLE");
    given = true;
  }
  // Leaves the caller with what is not a role option, which for init should be TO or nothing.
  args = std::move(rest);
  return roles;
}

}  // namespace

int run(const std::vector<std::string>& args, const char* environment, std::ostream& out, std::ostream& err) {
  // The table below points to this object and the lambdas refer to it. tools::run writes
  // --directory and --database into it before it calls a command, so placeOf(where) must be called
  // inside the lambdas and not while the table is built.
  StoreOptions where{.environment = environment};
  // FROM or TO as given, else where the options say.
  auto placeOr = [&](const std::vector<std::string>& a, std::size_t i) {
    // Index 0 of a command's arguments is its own name, so FROM is looked for at 1. An argument
    // given here wins over the options.
    return a.size() > i ? tools::placeNamed(a[i]) : tools::placeOf(where);
  };
  const tools::Tool kxdata{
      .name = "kxdata",
      .help = kUsage,
      .usageLine = kUsageLine,
      .commands =
          {
              {"init", 0, 7, "init takes [TO] [--owner R] [--editor R] [--sender R]",
               [&](const auto& given) {
                 std::vector<std::string> a(given.begin() + 1, given.end());
                 bool rolesGiven = false;
                 const CatalogueRoles roles = rolesOf(a, rolesGiven);
                 // The table allows up to seven arguments, for TO and three options with separate
                 // values, so two places such as "init a b" pass its count and have to be caught
                 // here.
                 if (a.size() > 1) throw Usage("init takes [TO] [--owner R] [--editor R] [--sender R]");
                 // A directory named as TO is made when missing; one that comes from the options
                 // or the environment has to exist already.
                 return init(a.empty() ? tools::placeOf(where) : tools::placeNamed(a[0], true), roles, rolesGiven, out);
               }},
              {"copy", 2, 2, "copy takes FROM TO", [&](const auto& a) { return copy(a[1], a[2], out, err); }},
              {"check", 0, 1, "check takes at most FROM",
               [&](const auto& a) { return check(placeOr(a, 1), out, err); }},
              {"export", 1, 2, "export takes [FROM] --csv|--json",
               [&](const auto& given) {
                 std::vector<std::string> a(given.begin() + 1, given.end());
                 // The form may stand before or after FROM, so it is searched for and taken out;
                 // what is left is FROM or nothing.
                 const auto form = std::find_if(a.begin(), a.end(),
                                                [](const std::string& s) { return s == "--csv" || s == "--json"; });
                 if (form == a.end()) throw Usage("export takes [FROM] --csv|--json");
                 // Read before the erase, which invalidates the iterator.
                 const TextForm f = *form == "--csv" ? TextForm::Csv : TextForm::Json;
                 a.erase(form);
                 // Also catches a second form: in "export --csv --json" the first is taken out and
                 // "--json" is refused as an unknown option instead of being read as a place.
                 if (a.size() == 1 && a[0].rfind("--", 0) == 0) throw Usage("unknown option '" + a[0] + "'");
                 return exportCatalogue(a.empty() ? tools::placeOf(where) : tools::placeNamed(a[0]), f, out, err);
               }},
              {"import", 2, 2, "import takes TO FILE",
               [&](const auto& a) { return importCatalogue(tools::placeNamed(a[1], true), a[2], out, err); }},
              {"log", 0, 20, "log takes [FROM] and its options (kxdata --help)",
               [&](const auto& a) {
                 return printLog(std::vector<std::string>(a.begin() + 1, a.end()), tools::placeOf(where), out, err);
               }},
          },
      .place = &where,
  };
  return tools::run(kxdata, args, out, err);
}

}  // namespace kx::data_tool
