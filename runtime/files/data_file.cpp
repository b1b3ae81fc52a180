#include "runtime/files/data_file.h"

#include <array>
#include <optional>

#include "runtime/files/cursor.h"
#include "runtime/files/data_file_testing.h"
#include "runtime/files/record_buffer.h"
#include "runtime/files/pg_store.h"
#include "runtime/files/store_place.h"

namespace kx {

namespace {

int gErrorCode = kNoError;
std::string gErrorText;

// Where the files are kept, and how often that has been chosen: a closed file whose store was made
// for an earlier choice makes a new one.
std::string gDatabase;
int gChoice = 0;

std::unique_ptr<RecordStore> storeFor(const FileDecl& decl) {
  return std::move(makeStores(StorePlace{"", gDatabase}, {decl}).front());
}

void report(const FileStatus& s) {
  gErrorCode = s.code;
  gErrorText = s.ok() ? std::string() : s.text.empty() ? std::string("Unknown error") : s.text;
}
void clearError() { report({}); }
void setError(int code, std::string text) { report(FileStatus::failure(code, std::move(text))); }

// The stored key fields of the records delivered lately, by position. A list anchors on the first
// or last row of its page; with that record's stored key at hand, the batch from the anchor is the
// only statement the move needs. A ring of slots whose values are assigned in place, so that the
// steady walk of a list allocates nothing here.
class RecentRows {
 public:
  static constexpr std::size_t kMost = 64;  // a few pages

  explicit RecentRows(const FileDecl& decl) : inKey_(decl.fields.size(), false) {
    for (const KeyDecl& k : decl.keys)
      for (int f : k.fields) inKey_[f] = true;
  }
  // Keeps the key fields of `fields`; the others are not kept.
  void remember(std::int64_t pos, const std::vector<Value>& fields) {
    Slot* slot = find(pos);
    if (!slot) {
      slot = &slots_[next_];
      next_ = (next_ + 1) % kMost;
    }
    slot->pos = pos;
    slot->fields.resize(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (inKey_[i]) slot->fields[i] = fields[i];
  }
  const std::vector<Value>* fieldsOf(std::int64_t pos) {
    Slot* slot = find(pos);
    return slot ? &slot->fields : nullptr;
  }
  void forget(std::int64_t pos) {
    if (Slot* slot = find(pos)) slot->pos = 0;
  }
  void clear() {
    for (Slot& s : slots_) s.pos = 0;
  }

 private:
  struct Slot {
    std::int64_t pos = 0;  // 0: empty
    std::vector<Value> fields;
  };
  Slot* find(std::int64_t pos) {
    for (Slot& s : slots_)
      if (s.pos == pos) return pos ? &s : nullptr;
    return nullptr;
  }

  std::vector<bool> inKey_;
  std::array<Slot, kMost> slots_;
  std::size_t next_ = 0;
};

std::vector<void*> fieldData(const Declaration& d) {
  std::vector<void*> out;
  for (const BoundField& f : d.fields) out.push_back(f.data);
  return out;
}

std::string* memoData(const Declaration& d) { return d.memo ? d.memo->data : nullptr; }

}  // namespace

int errorCode() { return gErrorCode; }
const std::string& errorText() { return gErrorText; }

void keepDataFilesOn(const std::string& database) {
  gDatabase = database;
  ++gChoice;
}

std::string checkDatabase(const std::string& database) { return database.empty() ? "" : checkConninfo(database); }

struct DataFile::Impl {
  explicit Impl(const Declaration& d)
      : decl(fileDecl(d)),
        buffer(decl, fieldData(d), memoData(d)),
        store(storeFor(decl)),
        cursor(decl, *store),
        recent(decl) {}

  FileDecl decl;
  RecordBuffer buffer;
  std::unique_ptr<RecordStore> store;
  int choice = gChoice;
  Cursor cursor;
  std::int64_t current = 0;
  // Whether the memo buffer holds the current record's memo as it was read (or written), and
  // what it was: only a memo edited since is written back, and never one that was not read.
  bool memoRead = false;
  std::string memoAsRead;
  RecentRows recent;
  long reads = 0;
  std::optional<FileStatus> injected;

  // A closed file takes the store chosen last.
  void takeChosenStore() {
    if (choice == gChoice || store->isOpen()) return;
    store = storeFor(decl);
    cursor.useStore(*store);
    choice = gChoice;
    forgetFile();
  }
  bool requireOpen() {
    if (store->isOpen()) return true;
    setError(kFileError, "File not open");
    return false;
  }
  void endReadSnapshot() {
    store->endSnapshot();
    cursor.drop();
  }
  // The file is closed, or another one now: nothing known of the old one holds.
  void forgetFile() {
    cursor.reset();
    current = 0;
    memoRead = false;
    recent.clear();
  }
  void deliver(const Row& row) {
    buffer.fill(row);
    memoRead = row.memo.has_value();
    memoAsRead = memoRead && buffer.hasMemo() ? buffer.memo() : std::string();
    current = row.position;
    ++reads;
    recent.remember(row.position, row.fields);
    clearError();
  }
  void read(Direction d) {
    if (!requireOpen()) return;
    if (!cursor.isSet()) return setError(kFileError, "No key position set");
    const Row* row = nullptr;
    if (FileStatus s = cursor.take(d, row); !s.ok()) return report(s);
    if (!row) return setError(kRecordNotFound, "Record not found");
    deliver(*row);
  }
  void getOne(FileStatus s, const std::optional<Row>& row) {
    if (!s.ok()) return report(s);
    if (!row) return setError(kRecordNotFound, "Record not found");
    deliver(*row);
  }
  // False when the write stops before it starts, with the error set.
  bool beginWrite() {
    if (!requireOpen()) return false;
    if (injected) {
      report(*injected);
      injected.reset();
      return false;
    }
    endReadSnapshot();
    return true;
  }
};

// ---- DataFile

DataFile::DataFile(Declaration decl) : impl_(std::make_unique<Impl>(decl)) {}
DataFile::~DataFile() = default;

const std::string& DataFile::name() const { return impl_->decl.fileName; }
const FileDecl& DataFile::decl() const { return impl_->decl; }
bool DataFile::isOpen() const { return impl_->store->isOpen(); }

void DataFile::close() {
  Impl& d = *impl_;
  d.endReadSnapshot();
  d.store->close();
  d.forgetFile();
}

void DataFile::open() {
  Impl& d = *impl_;
  d.endReadSnapshot();
  // Open already: look again, cheaply, in case the file was damaged or replaced meanwhile.
  if (d.store->isOpen() && !d.store->sameAsOpened()) close();
  d.takeChosenStore();
  FileStatus s = d.store->open();
  if (!d.store->isOpen()) d.forgetFile();
  report(s);
}

void DataFile::create() {
  impl_->takeChosenStore();
  report(impl_->store->create());
}

void DataFile::buildKeys() {
  Impl& d = *impl_;
  d.endReadSnapshot();
  report(d.store->buildKeys());
}

void DataFile::setToStart(KeyId key) {
  Impl& d = *impl_;
  if (!d.requireOpen()) return;
  d.cursor.toStart(key.index);
  clearError();
}

void DataFile::setToKey(KeyId key) {
  Impl& d = *impl_;
  if (!d.requireOpen()) return;
  d.cursor.toPoint(key.index, d.buffer.keyValues(d.decl.keys[key.index]), KeyBound::kBeforeAll);
  clearError();
}

void DataFile::setToKey(KeyId key, std::int32_t pos) {
  Impl& d = *impl_;
  if (!d.requireOpen()) return;
  const KeyDecl& k = d.decl.keys[key.index];
  if (pos > 0) {
    // Most often the point is a record the caller read: then its stored key positions exactly,
    // even where the buffer could not show it. Known from a read lately, it costs nothing; else
    // the record is read, and then it is what lies on both sides.
    if (const std::vector<Value>* fields = d.recent.fieldsOf(pos)) {
      std::vector<Value> stored = keyValuesOf(d.decl, key.index, *fields);
      if (d.buffer.showsKey(stored, k)) {
        d.cursor.toPoint(key.index, std::move(stored), pos);
        return clearError();
      }
    } else {
      if (FileStatus s = d.store->beginSnapshot(); !s.ok()) return report(s);
      std::optional<Row> row;
      if (FileStatus s = d.store->get(pos, false, row); !s.ok()) return report(s);
      if (row && d.buffer.showsKey(keyValuesOf(d.decl, key.index, row->fields), k)) {
        d.cursor.onRow(key.index, *row);
        d.recent.remember(pos, row->fields);
        return clearError();
      }
    }
  }
  d.cursor.toPoint(key.index, d.buffer.keyValues(k), pos);
  clearError();
}

void DataFile::next() { impl_->read(Direction::Forward); }
void DataFile::previous() { impl_->read(Direction::Backward); }

bool DataFile::atEnd() {
  Impl& d = *impl_;
  if (!d.store->isOpen() || !d.cursor.isSet()) return true;
  bool none = true;
  if (FileStatus s = d.cursor.nothingThat(Direction::Forward, none); !s.ok()) report(s);
  return none;
}

bool DataFile::atBeginning() {
  Impl& d = *impl_;
  if (!d.store->isOpen() || !d.cursor.isSet()) return true;
  bool none = true;
  if (FileStatus s = d.cursor.nothingThat(Direction::Backward, none); !s.ok()) report(s);
  return none;
}

void DataFile::stepBack() { impl_->cursor.stepBack(); }

std::int32_t DataFile::position() const { return std::int32_t(impl_->current); }

void DataFile::readAhead(int records) { impl_->cursor.readAhead(records); }

void DataFile::endReadSnapshot() { impl_->endReadSnapshot(); }

void DataFile::get(std::int32_t pos) {
  Impl& d = *impl_;
  if (!d.requireOpen()) return;
  if (pos == 0) {
    d.current = 0;
    return clearError();
  }
  std::optional<Row> row;
  FileStatus s = d.store->get(pos, true, row);
  d.getOne(s, row);
}

void DataFile::get(KeyId key) {
  Impl& d = *impl_;
  if (!d.requireOpen()) return;
  std::optional<Row> row;
  FileStatus s = d.store->find(key.index, d.buffer.keyValues(d.decl.keys[key.index]), row);
  d.getOne(s, row);
}

void DataFile::add() {
  Impl& d = *impl_;
  if (!d.beginWrite()) return;
  RecordWrite w{d.buffer.values(), std::nullopt};
  if (d.buffer.hasMemo()) w.memo = d.buffer.memoForStore();
  std::int64_t pos = 0;
  FileStatus s = d.store->add(w, pos);
  if (s.ok()) {
    d.current = pos;
    d.memoRead = true;
    d.memoAsRead = d.buffer.hasMemo() ? d.buffer.memo() : std::string();
    d.recent.remember(pos, w.fields);
  }
  report(s);
}

void DataFile::change() {
  Impl& d = *impl_;
  if (!d.beginWrite()) return;
  if (d.current == 0) return setError(kRecordNotFound, "No current record");
  RecordWrite w{d.buffer.values(), std::nullopt};
  if (d.buffer.hasMemo()) {
    const std::string& memo = d.buffer.memo();
    if (d.memoRead && memo != d.memoAsRead)
      w.memo = d.buffer.memoForStore();
    else if (!d.memoRead && !memo.empty())
      return setError(kFileError, "Memo not read with the record");
  }
  FileStatus s = d.store->change(d.current, w);
  if (s.ok()) {
    if (d.memoRead) d.memoAsRead = d.buffer.memo();
    d.recent.remember(d.current, w.fields);
  }
  report(s);
}

void DataFile::remove() {
  Impl& d = *impl_;
  if (!d.beginWrite()) return;
  if (d.current == 0) return setError(kRecordNotFound, "No current record");
  FileStatus s = d.store->remove(d.current);
  if (s.ok()) {
    d.recent.forget(d.current);
    d.current = 0;
  }
  report(s);
}

void DataFile::clear() { impl_->buffer.clear(RecordBuffer::Fill::Empty); }
void DataFile::clearLow() { impl_->buffer.clear(RecordBuffer::Fill::Lowest); }
void DataFile::clearHigh() { impl_->buffer.clear(RecordBuffer::Fill::Highest); }

void DataFile::keyHint(KeyId, double) {}
void DataFile::releaseHint() {}

// ---- For tests

long DataFileTesting::readCount(const DataFile& f) { return f.impl_->reads; }
long DataFileTesting::statementCount(const DataFile& f) { return f.impl_->store->statements(); }
void DataFileTesting::failNextWrite(DataFile& f, int code, std::string text) {
  f.impl_->injected = FileStatus::failure(code, std::move(text));
}

}  // namespace kx
