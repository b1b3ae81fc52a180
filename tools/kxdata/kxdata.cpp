#include "tools/kxdata/kxdata.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "data/reports.h"
#include "data/rozodi.h"
#include "data/sendlog.h"
#include "runtime/files/record_store.h"
#include "runtime/files/store_place.h"
#include "tools/common/commands.h"
#include "tools/kxdata/send_log_listing.h"

namespace kx::data_tool {

namespace {

constexpr const char* kUsage =
    "Usage: kxdata COMMAND\n"
    "Moves and checks a KX Shell catalogue: REPORTS.DAT with its instructions and ROZODI.DAT.\n"
    "\n"
    "  kxdata copy FROM TO    copies every record, at the same record positions, into an empty\n"
    "                         catalogue, all in one transaction; the counts and keys of both are\n"
    "                         compared before it is committed\n"
    "  kxdata check [FROM]    checks a catalogue: the schema, every key against the others and\n"
    "                         the store's own check; exit status 0 when nothing is wrong\n"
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
    "of that database. check and log without FROM take KX_DATABASE, else the current directory.\n"
    "The catalogue's send log SENDLOG.DAT (kxshell.sendlog) is copied and checked with it.\n"
    "DATE is YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS], local time.\n"
    "A password belongs in ~/.pgpass (or PGPASSFILE), not in the string.\n";

constexpr const char* kUsageLine = "Usage: kxdata copy FROM TO | check [FROM] | log [FROM] [OPTIONS]";

// Rows a scan asks for at once.
constexpr int kBatch = 500;

using tools::Failure;

// A catalogue's two files at one place, as stores.
struct Catalogue {
  explicit Catalogue(StorePlace where) : place(std::move(where)), files{REPORTS.decl(), ROZODI.decl(), SENDLOG.decl()} {
    if (place.inDirectory() && !std::filesystem::is_directory(place.where.empty() ? "." : place.where))
      throw Failure("no directory " + place.where);
    stores = makeStores(place, files);
  }
  StorePlace place;
  std::vector<FileDecl> files;
  std::vector<std::unique_ptr<RecordStore>> stores;
};

// Every row of `key` in key order, in batches; stops at the first failure, which it throws.
void walk(RecordStore& store, const FileDecl& decl, int key, const std::function<void(Row&)>& each,
          const std::string& what) {
  KeyBound from = KeyBound::start();
  for (;;) {
    std::vector<Row> rows;
    if (FileStatus s = store.scan(key, Direction::Forward, from, kBatch, rows); !s.ok())
      throw Failure("cannot read " + what + ": " + s.text);
    for (Row& r : rows) each(r);
    if (int(rows.size()) < kBatch) return;
    const Row& last = rows.back();
    from = KeyBound{keyValuesOf(decl, key, last.fields), last.position, false};
  }
}

std::vector<std::int64_t> positionsByKey(RecordStore& store, const FileDecl& decl, int key, const std::string& what) {
  std::vector<std::int64_t> out;
  walk(
      store, decl, key, [&](Row& r) { out.push_back(r.position); }, what);
  return out;
}

// Lines on `err` while a long copy goes on: the first after a second, then one a second.
class Progress {
 public:
  explicit Progress(std::ostream& err) : err_(err), last_(std::chrono::steady_clock::now()) {}
  void tick(const std::string& file, long done) {
    if (++calls_ % 256 != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::seconds(1)) return;
    last_ = now;
    err_ << "kxdata: " << file << ": " << done << " records copied\n" << std::flush;
  }

 private:
  std::ostream& err_;
  std::chrono::steady_clock::time_point last_;
  long calls_ = 0;
};

std::string at(const Catalogue& c) { return c.place.shown(); }

int copy(const std::string& fromText, const std::string& toText, std::ostream& out, std::ostream& err) {
  Catalogue from(StorePlace::given(fromText)), to(StorePlace::given(toText));
  const std::size_t n = from.files.size();
  if (from.place.inDirectory() && to.place.inDirectory() &&
      std::filesystem::equivalent(from.place.where.empty() ? "." : from.place.where,
                                  to.place.where.empty() ? "." : to.place.where))
    throw Failure("FROM and TO are the same directory");

  std::vector<bool> present(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = from.files[i].fileName;
    FileStatus s = from.stores[i]->open();
    if (s.code == kFileNotFound) continue;
    if (s.code == kKeysDamaged)
      throw Failure("the keys of " + name + " in " + at(from) + " must be rebuilt first: start kxshell on it once");
    if (!s.ok()) throw Failure("cannot open " + name + " in " + at(from) + ": " + s.text);
    present[i] = true;
  }
  if (std::find(present.begin(), present.end(), true) == present.end()) throw Failure("no catalogue in " + at(from));

  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = to.files[i].fileName;
    RecordStore& store = *to.stores[i];
    FileStatus s = store.open();
    if (s.code == kFileNotFound)
      s = store.create();
    else if (s.code == kKeysDamaged)
      s = store.buildKeys();
    if (!s.ok()) throw Failure("cannot open " + name + " in " + at(to) + ": " + s.text);
    std::vector<Row> one;
    if (FileStatus r = store.scan(0, Direction::Forward, KeyBound::start(), 1, one); !r.ok())
      throw Failure("cannot read " + name + " in " + at(to) + ": " + r.text);
    if (!one.empty())
      throw Failure(name + " in " + at(to) + " already holds records: kxdata copies only into an empty catalogue");
  }

  // One snapshot of FROM for the whole copy, one transaction on TO (one for each file in a
  // directory), committed only when what it holds agrees with FROM.
  for (std::size_t i = 0; i < n; ++i)
    if (FileStatus b = present[i] ? from.stores[i]->beginSnapshot() : FileStatus{}; !b.ok())
      throw Failure("cannot read " + at(from) + ": " + b.text);
  std::size_t begun = 0;
  auto undo = [&] {
    while (begun > 0) (void)to.stores[--begun]->endWrites(false);
  };
  std::vector<long> copied(n, 0), memos(n, 0);
  try {
    for (; begun < n; ++begun)
      if (FileStatus b = to.stores[begun]->beginWrites(); !b.ok())
        throw Failure("cannot write " + to.files[begun].fileName + " in " + at(to) + ": " + b.text);
    Progress progress(err);
    for (std::size_t i = 0; i < n; ++i) {
      if (!present[i]) continue;
      const FileDecl& decl = from.files[i];
      RecordStore& source = *from.stores[i];
      RecordStore& target = *to.stores[i];
      walk(
          source, decl, 0,
          [&](Row& row) {
            if (decl.memo) {
              std::optional<Row> whole;
              if (FileStatus s = source.get(row.position, true, whole); !s.ok())
                throw Failure("cannot read " + decl.fileName + ": " + s.text);
              if (!whole) return;  // cannot be: the snapshot holds it
              row.memo = std::move(whole->memo);
              if (row.memo && !row.memo->empty()) ++memos[i];
            }
            if (FileStatus s = target.put(row); !s.ok())
              throw Failure("cannot copy the record at position " + std::to_string(row.position) + " of " +
                            decl.fileName + ": " + s.text);
            progress.tick(decl.fileName, ++copied[i]);
          },
          decl.fileName + " in " + at(from));
      // Both sides alike, key by key, before anything is committed.
      for (std::size_t k = 0; k < decl.keys.size(); ++k) {
        const auto a = positionsByKey(source, decl, int(k), decl.fileName + " in " + at(from));
        const auto b = positionsByKey(target, decl, int(k), decl.fileName + " in " + at(to));
        if (a.size() != std::size_t(copied[i]) || a != b)
          throw Failure("the copy of " + decl.fileName + " does not agree with it by the key " + decl.keys[k].name +
                        " (" + std::to_string(a.size()) + " records, " + std::to_string(b.size()) +
                        " copied): nothing was written");
      }
    }
    // The last file first: on a server the outermost scope, the first begun, commits them all.
    while (begun > 0) {
      const std::size_t i = begun - 1;
      if (FileStatus s = to.stores[i]->endWrites(true); !s.ok())
        throw Failure("cannot commit " + to.files[i].fileName + " in " + at(to) + ": " + s.text);
      --begun;
    }
  } catch (const Failure&) {
    undo();
    throw;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (present[i]) from.stores[i]->endSnapshot();
  out << "copied " << copied[0] << (copied[0] == 1 ? " report" : " reports") << " (" << memos[0]
      << " with instructions)" << (present[2] ? ", " : " and ") << copied[1]
      << (copied[1] == 1 ? " device" : " devices");
  if (present[2]) out << " and " << copied[2] << (copied[2] == 1 ? " log entry" : " log entries");
  out << " from " << at(from) << " to " << at(to) << "\n";
  return 0;
}

int check(const StorePlace& place, std::ostream& out) {
  Catalogue c(place);
  out << "checking " << at(c) << "\n";
  int faults = 0, missing = 0;
  auto fault = [&](const std::string& name, const std::string& what) {
    out << name << ": " << what << "\n";
    ++faults;
  };
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    const FileDecl& decl = c.files[i];
    const std::string& name = decl.fileName;
    RecordStore& store = *c.stores[i];
    FileStatus s = store.open();
    if (s.code == kFileNotFound) {
      out << name
          << (i == 2 ? ": missing (made with the first send)\n"
                     : ": missing (KX Shell makes it empty when it starts)\n");
      if (i != 2) ++missing;
      continue;
    }
    if (s.code == kKeysDamaged)
      fault(name, "a key is missing or differs from its declaration (KX Shell rebuilds the keys when it starts)");
    else if (s.code == kMemoMissing)
      fault(name, "the table of its memo, " + decl.memo->name + ", is missing");
    else if (!s.ok()) {
      fault(name, "cannot be opened: " + s.text);
      continue;
    }
    if (!store.isOpen()) continue;
    try {
      // Every key walks the same records: an index that lost or kept a row shows here.
      std::vector<std::int64_t> first;
      for (std::size_t k = 0; k < decl.keys.size(); ++k) {
        auto positions = positionsByKey(store, decl, int(k), name);
        std::sort(positions.begin(), positions.end());
        if (std::adjacent_find(positions.begin(), positions.end()) != positions.end())
          fault(name, "the key " + decl.keys[k].name + " gives a record twice");
        if (k == 0)
          first = std::move(positions);
        else if (positions != first)
          fault(name, "the keys " + decl.keys[0].name + " (" + std::to_string(first.size()) + " records) and " +
                          decl.keys[k].name + " (" + std::to_string(positions.size()) + ") disagree");
      }
      std::vector<std::string> problems, notes;
      if (FileStatus r = store.checkIntegrity(problems, notes); !r.ok()) fault(name, "cannot be checked: " + r.text);
      for (const auto& p : problems) fault(name, p);
      for (const auto& n : notes) out << name << ": note: " << n << "\n";
      out << name << ": " << first.size() << (first.size() == 1 ? " record" : " records") << " checked\n";
    } catch (const Failure& f) {
      fault(name, f.text());
    }
  }
  if (missing == int(c.files.size()) - 1) {
    out << "no catalogue in " << at(c) << "\n";
    return 1;
  }
  if (faults == 0)
    out << "no faults found\n";
  else
    out << faults << (faults == 1 ? " fault" : " faults") << " found\n";
  return faults == 0 ? 0 : 1;
}

}  // namespace

int run(const std::vector<std::string>& args, const std::string& database, std::ostream& out, std::ostream& err) {
  const tools::Tool kxdata{
      .name = "kxdata",
      .help = kUsage,
      .usageLine = kUsageLine,
      .commands = {
          {"copy", 2, 2, "copy takes FROM TO", [&](const auto& a) { return copy(a[1], a[2], out, err); }},
          {"check", 0, 1, "check takes at most FROM",
           [&](const auto& a) {
             return check(a.size() == 2 ? StorePlace::given(a[1]) : chooseStorePlace({.environment = database.c_str()}),
                          out);
           }},
          {"log", 0, 20, "log takes [FROM] and its options (kxdata --help)",
           [&](const auto& a) {
             return printLog(std::vector<std::string>(a.begin() + 1, a.end()), database, out, err);
           }},
      }};
  return tools::run(kxdata, args, out, err);
}

}  // namespace kx::data_tool
