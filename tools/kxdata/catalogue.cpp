#include "tools/kxdata/catalogue.h"

#include <algorithm>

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
  KeyBound from = KeyBound::start();
  for (;;) {
    std::vector<Row> rows;
    if (FileStatus s = store.scan(key, Direction::Forward, from, kBatch, rows); !s.ok())
      throw Failure("cannot read " + what + ": " + s.text);
    if (decl.memo)
      if (FileStatus s = store.fillMemos(rows); !s.ok()) throw Failure("cannot read " + what + ": " + s.text);
    for (Row& r : rows) each(r);
    if (int(rows.size()) < kBatch) return;
    const Row& last = rows.back();
    from = KeyBound{keyValuesOf(decl, key, last.fields), last.position, false};
  }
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
