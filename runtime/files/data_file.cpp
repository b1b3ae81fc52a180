#include "runtime/files/data_file.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include "runtime/files/busy_wait.h"
#include "runtime/files/cursor.h"
#include "runtime/files/data_file_testing.h"
#include "runtime/files/recent_rows.h"
#include "runtime/files/record_buffer.h"
#include "runtime/terminal/cp437.h"

namespace kx {

namespace {

int gErrorCode = kNoError;
std::string gErrorText;

// Where the files are kept, and how often that has been chosen: a closed file whose store was made
// for an earlier choice makes a new one.
// The place is made on first use: data files are declared at static initialisation.
StorePlace& chosenPlace() {
  static StorePlace place = StorePlace::files();
  return place;
}
int gChoice = 0;

std::unique_ptr<RecordStore> storeFor(const FileDecl& decl) {
  return std::move(makeStores(chosenPlace(), {decl}).front());
}

std::vector<DataFile*>& together() {
  static std::vector<DataFile*> files;
  return files;
}

// The program's answer to a read that fails.
std::function<void(const DataFile&)> gReadFailed;

void report(const FileStatus& s) {
  gErrorCode = s.code;
  gErrorText = s.ok() ? std::string() : s.text.empty() ? std::string("Unknown error") : s.text;
  // What the program's wait for a busy file threw inside the store comes out here.
  throwWhatTheWaitThrew();
}
void clearError() { report({}); }
void setError(int code, std::string text) { report(FileStatus::failure(code, std::move(text))); }

std::vector<FieldMember> fieldMembers(const Declaration& d) {
  std::vector<FieldMember> out;
  for (const BoundField& f : d.fields) out.push_back(f.member);
  return out;
}

std::string* memoData(const Declaration& d) { return d.memo ? d.memo->data : nullptr; }

}  // namespace

int errorCode() { return gErrorCode; }
const std::string& errorText() { return gErrorText; }

void keepDataFilesAt(StorePlace place) {
  chosenPlace() = std::move(place);
  ++gChoice;
}

void openTogether(std::vector<DataFile*> files) { together() = std::move(files); }

void keepDataFilesOn(const std::string& database) { keepDataFilesAt(chooseStorePlace({.database = database})); }

StorePlace dataFilesPlace() { return chosenPlace(); }

struct DataFile::Impl {
  explicit Impl(const Declaration& d)
      : decl(fileDecl(d)), buffer(decl, fieldMembers(d), memoData(d)), store(storeFor(decl)), cursor(decl, *store),
        recent(decl), every(FieldSet::first(decl.fields.size())), members(fieldMembers(d)) {}

  FileDecl decl;
  RecordBuffer buffer;
  std::unique_ptr<RecordStore> store;
  int choice = gChoice;
  Cursor cursor;
  std::int64_t current = 0;
  // The current record as it was read (or last written), values as stored, with its memo when
  // that was read; and what the memo buffer held of it then. A write sends a field or the memo
  // that was not edited since as it was stored, byte for byte, checks in the store that nobody
  // changed the record meanwhile, and never writes a memo that was not read.
  std::optional<Row> base;
  std::string memoHeld;
  bool memoWhole = true;
  RecentRows recent;
  const FieldSet every;
  const std::vector<FieldMember> members;  // the buffer member of each field
  // The current record came from a list's read of some of its fields: the buffer does not hold
  // it, and nothing can be written from it.
  bool partial = false;
  long reads = 0;
  std::optional<FileStatus> injected;
  const DataFile* file = nullptr;  // whose Impl this is, for the program's answer to a failed read
  // After a write refused as someone else's change: the user's edits (by field) where the buffer
  // holds theirs instead, or theirs where it holds the user's (ownShown).
  std::vector<std::pair<int, Value>> aside;
  std::optional<std::string> memoAside;
  bool ownShown = false;

  // A closed file takes the store chosen last.
  void takeChosenStore() {
    if (choice == gChoice || store->isOpen()) return;
    // The files opened together take their new stores together, each closed one that has not.
    std::vector<Impl*> files{this};
    if (std::find(together().begin(), together().end(), file) != together().end())
      for (DataFile* f : together())
        if (Impl* d = f->impl_.get(); d != this && d->choice != gChoice && !d->store->isOpen()) files.push_back(d);
    std::vector<FileDecl> decls;
    for (const Impl* d : files) decls.push_back(d->decl);
    std::vector<std::unique_ptr<RecordStore>> made = makeStores(chosenPlace(), decls);
    for (std::size_t i = 0; i < files.size(); ++i) files[i]->useStore(std::move(made[i]));
  }
  void useStore(std::unique_ptr<RecordStore> made) {
    store = std::move(made);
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
    forgetAside();
    cursor.reset();
    current = 0;
    base.reset();
    partial = false;
    recent.clear();
  }
  bool memoRead() const { return base && base->memo.has_value(); }
  // The memo buffer as it now holds the base's memo, after a read or a write.
  void holdMemo() {
    if (!memoRead() || !buffer.hasMemo()) return;
    memoHeld = buffer.memo();
    memoWhole = buffer.keepsWhole(memoHeld, *base->memo);
  }
  // What the buffer held of the base's fields: for a list's reads, worked out only when a write
  // asks.
  std::vector<Value> held() const {
    std::vector<Value> out;
    for (std::size_t i = 0; i < base->fields.size(); ++i) out.push_back(buffer.asHeld(int(i), base->fields[i]));
    return out;
  }
  // `read`: the fields the read gave; the others are Null in the row and blank in the buffer.
  void deliver(const Row& row, FieldSet read) {
    forgetAside();
    buffer.fill(row);
    partial = !read.covers(every);
    if (partial)
      base.reset();
    else
      base = row;
    holdMemo();
    current = row.position;
    ++reads;
    recent.remember(row.position, row.fields, read);
    clearError();
  }
  bool refusePartial() {
    if (partial) setError(kFileError, "Record not read whole");
    return partial;
  }
  // A key found at odds with its records is marked, so that the next start rebuilds it; the
  // error says so, or why it could not be marked.
  FileStatus markedIfDamaged(FileStatus s) {
    if (s.code != kKeysDamaged) return s;
    const FileStatus mark = store->markKeysDamaged(s.text);
    s.text += mark.ok() ? " - the keys are rebuilt at the next start"
                        : " - the file could not be marked for a rebuild of its keys: " + mark.text;
    return s;
  }
  // A read failed: its error is set, and the program is told unless it found nothing or gave up
  // waiting.
  void readFailed(const FileStatus& failed) {
    const FileStatus s = markedIfDamaged(failed);
    report(s);
    if (s.code != kRecordNotFound && s.code != kFileBusy && gReadFailed) gReadFailed(*file);
  }
  void read(Direction d, FieldSet fields) {
    if (!requireOpen()) return;
    if (!cursor.isSet()) return setError(kFileError, "No key position set");
    cursor.readFields(fields);
    const Row* row = nullptr;
    if (FileStatus s = cursor.take(d, row); !s.ok()) return readFailed(s);
    if (!row) return setError(kRecordNotFound, "Record not found");
    deliver(*row, cursor.fieldsRead());
  }
  void getOne(const FileStatus& s, const std::optional<Row>& row) {
    if (!s.ok()) return readFailed(s);
    if (!row) return setError(kRecordNotFound, "Record not found");
    deliver(*row, every);
  }
  const Row* asRead() const { return base && base->position == current ? &*base : nullptr; }
  bool memoEdited() const { return memoRead() && buffer.hasMemo() && buffer.memo() != memoHeld; }
  // The buffer's fields to write: those not edited since the read as they were stored.
  std::vector<Value> fieldsToWrite() const {
    std::vector<Value> out = buffer.values();
    if (!base) return out;
    const std::vector<Value> was = held();
    for (std::size_t i = 0; i < out.size(); ++i)
      if (out[i] == was[i]) out[i] = base->fields[i];
    return out;
  }
  // Someone else wrote the record since it was read: what they wrote becomes the base, and the
  // buffer takes it wherever it holds nothing edited since. Where both changed a field, to other
  // values, theirs is shown and the user's edit kept aside: a save never writes over what the
  // user has not seen.
  void rebase(const Row& now) {
    const std::vector<Value> have = buffer.values(), was = held();
    forgetAside();
    for (std::size_t i = 0; i < have.size(); ++i) {
      const bool edited = have[i] != was[i];
      const bool theirs = now.fields[i] != base->fields[i] && buffer.asHeld(int(i), now.fields[i]) != have[i];
      if (edited && theirs) aside.emplace_back(int(i), have[i]);
      if (!edited || theirs) buffer.put(int(i), now.fields[i]);
    }
    if (memoRead()) {
      const bool edited = memoEdited();
      const std::string& stored = now.memo.value_or(std::string());
      memoHeld = buffer.memoAsHeld(stored);
      if (edited && stored != *base->memo && memoHeld != buffer.memo()) memoAside = buffer.memo();
      if (!edited || memoAside) buffer.putMemo(stored);
      memoWhole = buffer.keepsWhole(memoHeld, stored);
    }
    base = now;
  }
  void forgetAside() {
    aside.clear();
    memoAside.reset();
    ownShown = false;
  }
  // A write refused as kRecordChanged: the record as it is now becomes the base. Reported as
  // refused, or as gone when it went meanwhile.
  void takeChange(const FileStatus& refused) {
    std::optional<Row> now;
    FileStatus s = store->get(current, memoRead(), now);
    if (!s.ok()) return readFailed(s);
    if (!now) return setError(kRecordNotFound, "Record not found");
    rebase(*now);
    report(refused);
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

DataFile::DataFile(const Declaration& decl) : impl_(std::make_unique<Impl>(decl)) { impl_->file = this; }
DataFile::~DataFile() = default;

const std::string& DataFile::name() const { return impl_->decl.fileName; }
std::string DataFile::whereShown() const {
  const std::string where = impl_->store->whereShown();
  return where.empty() ? where : " (" + where + ")";
}
const FileDecl& DataFile::decl() const { return impl_->decl; }
bool DataFile::isOpen() const { return impl_->store->isOpen(); }
bool DataFile::mayChange() const { return !impl_->store->isOpen() || impl_->store->mayChange(); }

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

void DataFile::startOpening() {
  impl_->takeChosenStore();
  impl_->store->startOpening();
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
    if (const std::vector<Value>* fields = d.recent.fieldsOf(pos, FieldSet::of(k.fields))) {
      std::vector<Value> stored = keyValuesOf(d.decl, key.index, *fields);
      if (d.buffer.showsKey(stored, k)) {
        d.cursor.toPoint(key.index, std::move(stored), pos);
        return clearError();
      }
    } else {
      if (FileStatus s = d.store->beginSnapshot(); !s.ok()) return d.readFailed(s);
      std::optional<Row> row;
      if (FileStatus s = d.store->get(pos, false, row); !s.ok()) return d.readFailed(s);
      if (row && d.buffer.showsKey(keyValuesOf(d.decl, key.index, row->fields), k)) {
        d.cursor.onRow(key.index, *row);
        d.recent.remember(pos, row->fields, d.every);
        return clearError();
      }
    }
  }
  d.cursor.toPoint(key.index, d.buffer.keyValues(k), pos);
  clearError();
}

void DataFile::next() { impl_->read(Direction::Forward, impl_->every); }
void DataFile::previous() { impl_->read(Direction::Backward, impl_->every); }
void DataFile::next(FieldSet fields) { impl_->read(Direction::Forward, fields); }
void DataFile::previous(FieldSet fields) { impl_->read(Direction::Backward, fields); }

FieldSet DataFile::fieldsAt(const std::vector<FieldMember>& members) const {
  FieldSet out = FieldSet::none();
  for (const FieldMember& m : members) {
    auto it = std::find(impl_->members.begin(), impl_->members.end(), m);
    if (it == impl_->members.end()) throw std::invalid_argument(name() + ": not a field of its record buffer");
    out = out.with(int(it - impl_->members.begin()));
  }
  return out;
}

bool DataFile::atEnd() {
  Impl& d = *impl_;
  if (!d.store->isOpen() || !d.cursor.isSet()) return true;
  bool none = true;
  if (FileStatus s = d.cursor.nothingThat(Direction::Forward, none); !s.ok()) d.readFailed(s);
  return none;
}

bool DataFile::atBeginning() {
  Impl& d = *impl_;
  if (!d.store->isOpen() || !d.cursor.isSet()) return true;
  bool none = true;
  if (FileStatus s = d.cursor.nothingThat(Direction::Backward, none); !s.ok()) d.readFailed(s);
  return none;
}

void DataFile::stepBack() { impl_->cursor.stepBack(); }

std::int32_t DataFile::position() const { return std::int32_t(impl_->current); }

void DataFile::readAhead(int records) { impl_->cursor.readAhead(records); }

void DataFile::endReadSnapshot() { impl_->endReadSnapshot(); }

void DataFile::find(std::string_view cp437) { impl_->cursor.find(cp437ToUtf8(cp437)); }

bool DataFile::changedElsewhere() {
  Impl& d = *impl_;
  bool wrote = false;
  if (!d.store->isOpen()) return false;
  // The server gone and given up on while the list looked: as for a read, the program is told.
  if (FileStatus s = d.store->othersWrote(wrote); !s.ok()) {
    d.readFailed(s);
    return false;
  }
  return wrote;
}

void DataFile::get(std::int32_t pos) {
  Impl& d = *impl_;
  if (!d.requireOpen()) return;
  if (pos == 0) {
    d.current = 0;
    d.base.reset();
    d.partial = false;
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
  RecordWrite w{d.fieldsToWrite(), std::nullopt};
  if (d.buffer.hasMemo()) w.memo = d.memoRead() && !d.memoEdited() ? *d.base->memo : d.buffer.memoForStore();
  Row row;
  FileStatus s = d.store->add(w, row);
  if (s.ok()) {
    // A numbered key may have given another value than the one asked for.
    for (std::size_t i = 0; i < row.fields.size(); ++i)
      if (row.fields[i] != w.fields[i]) d.buffer.put(int(i), row.fields[i]);
    d.current = row.position;
    row.memo = w.memo.value_or(std::string());
    d.base = row;
    d.partial = false;
    d.holdMemo();
    d.recent.remember(row.position, row.fields, d.every);
    d.forgetAside();
  }
  report(d.markedIfDamaged(s));
}

void DataFile::change() {
  Impl& d = *impl_;
  if (!d.beginWrite()) return;
  if (d.current == 0) return setError(kRecordNotFound, "No current record");
  if (d.refusePartial()) return;
  RecordWrite w{d.fieldsToWrite(), std::nullopt};
  if (d.buffer.hasMemo()) {
    if (d.memoEdited())
      w.memo = d.buffer.memoForStore();
    else if (!d.memoRead() && !d.buffer.memo().empty())
      return setError(kFileError, "Memo not read with the record");
  }
  FileStatus s = d.store->change(d.current, w, d.asRead());
  if (s.ok()) {
    Row written{d.current, w.fields, d.memoRead() ? std::optional(w.memo.value_or(*d.base->memo)) : std::nullopt};
    d.base = std::move(written);
    d.holdMemo();
    d.recent.remember(d.current, w.fields, d.every);
    d.forgetAside();
  } else if (s.code == kRecordChanged) {
    d.takeChange(s);
    return;
  }
  report(d.markedIfDamaged(s));
}

void DataFile::remove() {
  Impl& d = *impl_;
  if (!d.beginWrite()) return;
  if (d.current == 0) return setError(kRecordNotFound, "No current record");
  if (d.refusePartial()) return;
  FileStatus s = d.store->remove(d.current, d.asRead());
  if (s.ok()) {
    d.recent.forget(d.current);
    d.current = 0;
    d.base.reset();
    d.forgetAside();
  } else if (s.code == kRecordChanged) {
    d.takeChange(s);
    return;
  }
  report(d.markedIfDamaged(s));
}

void DataFile::beginWrites() {
  Impl& d = *impl_;
  if (!d.requireOpen()) return;
  d.endReadSnapshot();
  report(d.store->beginWrites());
}

void DataFile::endWrites(bool commit) { report(impl_->store->endWrites(commit)); }

bool DataFile::memoReadWhole() const { return !impl_->memoRead() || impl_->memoWhole; }

bool DataFile::editsAside() const { return !impl_->aside.empty() || impl_->memoAside; }

void DataFile::swapEdits() {
  Impl& d = *impl_;
  for (auto& [field, value] : d.aside) {
    Value shown = d.buffer.values()[std::size_t(field)];
    d.buffer.put(field, value);
    value = std::move(shown);
  }
  if (d.memoAside) {
    std::string shown = d.buffer.memo();
    d.buffer.holdMemo(*d.memoAside);
    d.memoAside = std::move(shown);
  }
  d.ownShown = !d.ownShown;
}

bool DataFile::ownEditsShown() const { return impl_->ownShown; }

std::optional<std::string> DataFile::textToWrite(const FieldMember& member) const {
  const Impl& d = *impl_;
  if (d.partial) return std::nullopt;
  const auto at = std::find(d.members.begin(), d.members.end(), member);
  if (at == d.members.end()) throw std::invalid_argument(d.decl.label + ": not one of its fields");
  const Value v = d.fieldsToWrite()[std::size_t(at - d.members.begin())];
  return v.kind == Value::Kind::Text || v.kind == Value::Kind::Blob ? v.bytes : std::string();
}

void DataFile::limitTo(KeyId key, int fields) {
  Impl& d = *impl_;
  std::vector<Value> prefix = d.buffer.keyValues(d.decl.keys[key.index]);
  prefix.resize(std::size_t(std::max(0, fields)));
  d.cursor.limitTo(key.index, std::move(prefix));
}

const std::optional<std::string>& DataFile::memoAside() const { return impl_->memoAside; }

void DataFile::forgetMemoAside() { impl_->memoAside.reset(); }

void DataFile::setReadFailed(std::function<void(const DataFile& file)> failed) { gReadFailed = std::move(failed); }

// A cleared buffer no longer holds the record as it was read.
void DataFile::clear() {
  impl_->buffer.clear(RecordBuffer::Fill::Empty);
  impl_->base.reset();
  impl_->partial = false;
  impl_->forgetAside();
}
void DataFile::clearLow() {
  impl_->buffer.clear(RecordBuffer::Fill::Lowest);
  impl_->base.reset();
  impl_->partial = false;
  impl_->forgetAside();
}
void DataFile::clearHigh() {
  impl_->buffer.clear(RecordBuffer::Fill::Highest);
  impl_->base.reset();
  impl_->partial = false;
  impl_->forgetAside();
}

std::unique_ptr<FullCheck> DataFile::fullCheck() const { return impl_->store->fullCheck(); }

void DataFile::keyHint(KeyId, double) {}
void DataFile::releaseHint() {}

// ---- For tests

long DataFileTesting::readCount(const DataFile& f) { return f.impl_->reads; }
long DataFileTesting::statementCount(const DataFile& f) { return f.impl_->store->statements(); }
void DataFileTesting::failNextWrite(DataFile& f, int code, std::string text) {
  f.impl_->injected = FileStatus::failure(code, std::move(text));
}

}  // namespace kx
