#include "tools/kxdata/catalogue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "data/reports.h"
#include "data/rozodi.h"
#include "data/sendlog.h"
#include "tools/common/commands.h"

namespace kx::data_tool {

namespace {

using tools::Failure;

// Rows a walk asks for at once.
constexpr int kBatch = 500;
// Rows a count asks for at once: positions and key fields alone.
constexpr int kCountBatch = 10000;
// What a reader ahead may hold read and not yet taken: enough to read on while a block of COPY
// (8 MB) is with the server, and never more than some 32 MB of text however long the memos.
constexpr std::size_t kBatchesAhead = 64;
constexpr std::size_t kBytesAhead = std::size_t(32) << 20;

std::size_t bytesOf(const std::vector<Row>& rows) {
  std::size_t n = 0;
  for (const Row& r : rows) {
    for (const Value& v : r.fields) n += sizeof v + v.bytes.size();
    n += r.memo ? r.memo->size() : 0;
  }
  return n;
}

// Every batch of `key` in key order, as walk() reads them; with no key (kInPositionOrder), in
// position order.
void walkBatches(RecordStore& store, const FileDecl& decl, int key, const std::function<void(std::vector<Row>&)>& each,
                 const std::string& what) {
  if (key == kInPositionOrder) {
    for (std::int64_t after = 0;;) {
      std::vector<Row> rows;
      if (FileStatus s = store.scanPositions(after, kBatch, rows); !s.ok())
        throw Failure("cannot read " + what + ": " + s.text);
      const bool last = int(rows.size()) < kBatch;
      if (!rows.empty()) after = rows.back().position;
      each(rows);
      if (last) return;
    }
  }
  KeyBound from = KeyBound::start();
  for (;;) {
    std::vector<Row> rows;
    if (FileStatus s = store.scan(key, Direction::Forward, from, kBatch, rows); !s.ok())
      throw Failure("cannot read " + what + ": " + s.text);
    if (decl.memo)
      if (FileStatus s = store.fillMemos(rows); !s.ok()) throw Failure("cannot read " + what + ": " + s.text);
    const bool last = int(rows.size()) < kBatch;
    if (!last) from = KeyBound{keyValuesOf(decl, key, rows.back().fields), rows.back().position, false};
    each(rows);
    if (last) return;
  }
}

// The batches read ahead, handed from the reader to the walk.
struct Ahead {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::vector<Row>> ready;
  std::size_t bytes = 0;  // of those ready
  // Those taken and done with, freed on the reader's thread: a thread that frees what another
  // allocated contends with it for the allocator's lock at every row.
  std::vector<std::vector<Row>> spent;
  bool finished = false, stopped = false;
  std::exception_ptr failed;
};
struct Stopped {};

}  // namespace

Catalogue::Catalogue(StorePlace where, bool withLog) : place(std::move(where)), files{REPORTS.decl(), ROZODI.decl()} {
  if (withLog) files.push_back(SENDLOG.decl());
  stores = makeStores(place, files);
}

std::vector<bool> Catalogue::openToRead() {
  std::vector<bool> present(files.size(), false);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i].fileName;
    FileStatus s = stores[i]->open();
    if (s.code == kFileNotFound) continue;
    if (s.code == kKeysDamaged)
      throw Failure("the keys of " + name + " in " + shown() + " must be rebuilt first: start kxshell on it once");
    if (!s.ok()) throw Failure("cannot open " + name + " in " + shown() + ": " + s.text);
    stores[i]->readingWhole();
    present[i] = true;
  }
  if (!present[0] && !present[1]) throw Failure("no catalogue in " + shown());
  return present;
}

void Catalogue::openEmptyToWrite() {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i].fileName;
    RecordStore& store = *stores[i];
    FileStatus s = store.open();
    if (s.code == kFileNotFound)
      s = store.create();
    else if (s.code == kKeysDamaged)
      s = store.buildKeys();
    if (!s.ok()) throw Failure("cannot open " + name + " in " + shown() + ": " + s.text);
    std::vector<Row> one;
    if (FileStatus r = store.scan(0, Direction::Forward, KeyBound::start(), 1, one); !r.ok())
      throw Failure("cannot read " + name + " in " + shown() + ": " + r.text);
    if (!one.empty())
      throw Failure(name + " in " + shown() + " already holds records: kxdata writes only into an empty catalogue");
  }
}

void walkFields(RecordStore& store, const FileDecl& decl, int key, FieldSet fields,
                const std::function<void(const Row&)>& each, const std::string& what) {
  const int batch = fields == FieldSet::none() ? kCountBatch : kBatch;
  KeyBound from = KeyBound::start();
  RowBatch rows;
  for (;;) {
    rows.clear();
    if (FileStatus s = store.scanFields(key, Direction::Forward, from, batch, fields, rows); !s.ok())
      throw Failure("cannot read " + what + ": " + s.text);
    for (std::size_t i = 0; i < rows.size(); ++i) each(rows[i]);
    if (int(rows.size()) < batch) return;
    const Row& last = rows[rows.size() - 1];
    from = KeyBound{keyValuesOf(decl, key, last.fields), last.position, false};
  }
}

void walk(RecordStore& store, const FileDecl& decl, int key, const std::function<void(Row&)>& each,
          const std::string& what) {
  walkBatches(
      store, decl, key,
      [&](std::vector<Row>& rows) {
        for (Row& r : rows) each(r);
      },
      what);
}

void walkAhead(RecordStore& store, const FileDecl& decl, int key, const std::function<void(Row&)>& each,
               const std::string& what) {
  Ahead a;
  std::thread reader([&] {
    try {
      walkBatches(
          store, decl, key,
          [&](std::vector<Row>& rows) {
            const std::size_t bytes = bytesOf(rows);
            std::vector<std::vector<Row>> done;
            std::unique_lock<std::mutex> held(a.lock);
            done.swap(a.spent);
            a.changed.wait(held, [&] {
              return a.stopped || a.ready.empty() || (a.ready.size() < kBatchesAhead && a.bytes < kBytesAhead);
            });
            if (a.stopped) throw Stopped{};
            a.bytes += bytes;
            a.ready.push_back(std::move(rows));
            a.changed.notify_all();
            held.unlock();
            done.clear();
          },
          what);
    } catch (const Stopped&) {
    } catch (...) {
      const std::lock_guard<std::mutex> held(a.lock);
      a.failed = std::current_exception();
    }
    const std::lock_guard<std::mutex> held(a.lock);
    a.finished = true;
    a.changed.notify_all();
  });
  // Whatever ends the walk, the reader stops and is waited for before the store is touched again.
  auto stop = [&] {
    {
      const std::lock_guard<std::mutex> held(a.lock);
      a.stopped = true;
      a.changed.notify_all();
    }
    reader.join();
  };
  std::vector<Row> taken;
  try {
    for (;;) {
      std::vector<Row> rows;
      {
        std::unique_lock<std::mutex> held(a.lock);
        if (!taken.empty()) a.spent.push_back(std::move(taken));
        a.changed.wait(held, [&] { return a.finished || !a.ready.empty(); });
        if (a.ready.empty()) break;
        rows = std::move(a.ready.front());
        a.ready.pop_front();
        a.bytes -= bytesOf(rows);
        a.changed.notify_all();
      }
      for (Row& r : rows) each(r);
      taken = std::move(rows);
    }
  } catch (...) {
    stop();
    throw;
  }
  stop();
  if (a.failed) std::rethrow_exception(a.failed);
}

long countRecords(RecordStore& store, const FileDecl& decl, const std::string& what) {
  long n = 0;
  walkFields(
      store, decl, 0, FieldSet::none(), [&](const Row&) { ++n; }, what);
  return n;
}

AllWrites::AllWrites(Catalogue& c) : c_(c) {
  try {
    for (; begun_ < c_.stores.size(); ++begun_)
      if (FileStatus b = c_.stores[begun_]->beginWrites(); !b.ok())
        throw Failure("cannot write " + c_.files[begun_].fileName + " in " + c_.shown() + ": " + b.text);
  } catch (...) {
    while (begun_ > 0) (void)c_.stores[--begun_]->endWrites(false);
    throw;
  }
}

AllWrites::~AllWrites() {
  while (begun_ > 0) (void)c_.stores[--begun_]->endWrites(false);
}

void AllWrites::commit() {
  // The last file first: on a server the outermost scope, the first begun, commits them all.
  while (begun_ > 0) {
    const std::size_t i = --begun_;
    if (FileStatus s = c_.stores[i]->endWrites(true); !s.ok())
      throw Failure("cannot commit " + c_.files[i].fileName + " in " + c_.shown() + ": " + s.text);
  }
}

}  // namespace kx::data_tool
