#include "runtime/files/pg_store.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "runtime/files/busy_wait.h"
#include "runtime/files/find_text.h"
#include "runtime/files/pg_find.h"
#include "runtime/files/pg_session.h"
#include "runtime/files/pg_sql.h"
#include "runtime/files/store_place.h"
#include "runtime/files/store_rules.h"

namespace kx {

namespace {

// What a copy's bulk path sends in one COPY, and in one piece of it: the server takes each piece
// in while the next is made.
constexpr std::size_t kCopyBytes = std::size_t(8) << 20;
constexpr std::size_t kCopyPiece = std::size_t(256) << 10;

// A key's order sorted on the server's parallel workers, where it has them: the connection's
// small reads go without (pg_session.cpp), and are left so after it.
const std::string kParallelSort = "SET LOCAL max_parallel_workers_per_gather TO DEFAULT";
const std::string kNoParallel = "SET LOCAL max_parallel_workers_per_gather = 0";
const std::string kTransactionId = "SELECT txid_current()";
const std::string kTransactionStatus = "SELECT txid_status($1::bigint)";

struct Nothing {};

}  // namespace

struct PgStore::Impl {
  Impl(FileDecl d, std::shared_ptr<PgSession> s)
      : decl(std::move(d)), sql(decl), signs(decl, sql), session(std::move(s)), keysets(sql.dialect) {
    // The signs of change and the find indexes are checked with the keys, made with them, and
    // taken down and up again with them around a load.
    sql.schemaCheck += signs.checkRows;
    for (std::vector<std::string>* whole : {&sql.createAll, &sql.rebuildKeys})
      whole->insert(whole->end() - 1, signs.make.begin(), signs.make.end());
    sql.dropKeys.insert(sql.dropKeys.end(), signs.dropIndexes.begin(), signs.dropIndexes.end());
    sql.restoreKeys.insert(sql.restoreKeys.end(), signs.makeIndexes.begin(), signs.makeIndexes.end());
  }

  FileDecl decl;
  PgSql sql;
  PgFindSql signs;
  std::shared_ptr<PgSession> session;
  bool open = false;
  bool mayChange = true;  // as the last schema check found
  long count = 0;
  // This store's part of the session's scope of writes is begun.
  bool inScope = false;
  bool putSinceScope = false;
  std::vector<Request> puts;  // waiting to be sent, in a scope
  // A scope's puts on the bulk path, in COPY's text form, waiting to be sent.
  std::string copyRows, copyMemos;
  // The records' lines sent in the COPY under way, if this store's; none for none.
  std::size_t rowsInCopy = 0;
  bool copying = false;
  // Whether this scope's puts were looked at for a load without keys, and the keys are down.
  bool bulkLooked = false, keysDown = false;
  // A key's batches for each set of fields, made on first use (the session prepares them).
  KeysetsByFields<Nothing> keysets;
  // The find's batches of each kind for each set of fields, made on first use, for a pattern of
  // LIKE and for a regular expression (PgFindPattern).
  enum class Find { Scan, Window, Indexed };
  std::map<std::tuple<Find, bool, std::uint64_t>, KeysetSql> finds;
  // As the last schema check found: the triggers that tell of changes, the right to read their
  // sequence, and the find indexes in use.
  bool notices = false, counterReadable = false, trigram = false, indexed = false;
  // Behind a pooler: the sequence's value when it was last looked at with no write in progress.
  std::optional<std::string> seenChanges;

  FileStatus notOpen() const { return FileStatus::failure(kFileError, "File not open"); }
  // What a round trip is, for what is done when the connection is lost on the way.
  enum class Kind {
    Read,   // a read, or a write whose doing twice does no harm: sent again on the new connection
    Whole,  // a whole transaction, BEGIN to COMMIT, that is tried again after a lock wait as well
    Write,  // one write of its own: kLost once the connection is made again, for the caller to
            // find out whether it was done before anything is done again
  };
  // One round trip; lock waits are tried again, a lost connection is made again (in the server
  // wait). A failure inside a transaction ends it.
  // `building`: the round trip builds indexes, which takes its time: the server wait is not
  // asked while its answer is long in coming.
  FileStatus run(const std::vector<Request>& requests, std::vector<Result>& results, Kind kind = Kind::Read,
                 bool building = false);
  FileStatus read(const std::string& text, std::vector<std::optional<std::string>> params, bool withMemo,
                  std::vector<Row>& rows);
  // The statements of one write, one transaction in one round trip; `result` is the last one's.
  FileStatus write(const std::vector<Request>& requests, Result& result);
  // Before a write that compares the record with the row as read: its row locked.
  Request lockRowAt(std::int64_t position) const { return {&sql.lockRow, true, {std::to_string(position)}, true}; }
  // Sends the puts that wait; the keys a load took down go up again.
  FileStatus flushPuts();
  // Sends what the bulk path gathered: the records' lines a piece at a time, the memos' once
  // there are a COPY's worth (a turn to them ends the records' COPY); with `all` everything, and
  // the COPY is ended.
  FileStatus sendCopy(bool all);
  FileStatus runAll(const std::vector<std::string>& statements, bool building = false);
  // The record at `position` as it is now, on a connection made again.
  FileStatus getNow(std::int64_t position, bool withMemo, std::optional<Row>& row);
  // Whether a record as stored holds what `record` wrote over `asRead` (the memo as it was where
  // the write left it).
  bool holdsWritten(const Row& stored, const RecordWrite& record, const Row* asRead) const;
  // A position for the next add (PgSql::reserve), taken with the open's check and with each add
  // for the next; none where none could be taken (no USAGE on the identity, a server that only
  // reads, no position left), and the adds then leave it to the server.
  std::optional<std::int64_t> reserved;
  bool reserveRefused = false;
  FileStatus reservePosition();
  void tookReservation(const PGresult* r, int column);
  // What became of the COMMIT of a scope of writes whose answer was lost: the server's word on its
  // transaction, waited for while the old connection's transaction is still in progress.
  FileStatus commitOutcome(const std::string& transaction, const std::string& why);
  long lockSliceMsOr1() const { return std::max(1L, session->lockSliceMs()); }
  // A whole transaction of statements without parameters (BEGIN to COMMIT), after the snapshot.
  FileStatus runWhole(const std::vector<std::string>& statements);
  Row rowOf(const PGresult* r, int i, bool withMemo) const;
  // Tuple i of `r`, which holds the position and `fields`, into `row` in place (fillRow).
  void fillRowOf(const PGresult* r, int i, FieldSet fields, Row& row) const;
  std::vector<std::optional<std::string>> fieldParams(const std::vector<Value>& fields) const;
  // A number column takes a number: a text from outside that is no number is stored as 0, as
  // the record buffer reads it.
  bool storedAsZero(std::size_t field, const Value& v) const {
    return decl.fields[field].type != FieldType::Text && v.kind != Value::Kind::Integer &&
           v.kind != Value::Kind::Real && v.kind != Value::Kind::Null;
  }

  // One batch of a find of `kind` for the pattern: `tail`, the parameters after the batch's own
  // and the pattern. A window's count of the records it looked at goes to `looked`.
  FileStatus findBatch(Find kind, const PgFindPattern& pattern, const BatchChoice& b, const KeyBound& from, int limit,
                       std::vector<std::optional<std::string>> tail, FieldSet fields, RowBatch& rows,
                       long* looked = nullptr);
  // Behind a pooler: whether the sequence of the triggers moved since it was last looked at.
  FileStatus changesMoved(bool& moved);
  // Where the sequence tells of others' writes (behind a pooler, or until the connection
  // listens), a transaction of writes asks, before its end, what its own moved (PgFindSql::
  // afterOwn), so that they do not count as another's.
  bool tellsOwnMoves() const;
  void sawOwnMoves(const PGresult* afterOwn);

  // The open's check of the file's schema, with the other closed files on the connection.
  // What the answer of a schema check says (PgSql::checked), and of the signs of change and the
  // find indexes beside the keys.
  FileStatus checkedSchema(const PGresult* check);
  FileStatus checkSchema();
  // This file's check as another file's open made it (checkSchema), after round trip
  // `precheckedAt` of the connection.
  Result prechecked;
  long precheckedAt = -1;
  FileStatus connectAndCheck();
  FileStatus takeTheOneMade();
};

std::vector<std::optional<std::string>> PgStore::Impl::fieldParams(const std::vector<Value>& fields) const {
  std::vector<std::optional<std::string>> out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Value& v = fields[i];
    if (storedAsZero(i, v))
      out.push_back("0");
    else
      out.push_back(param(v));
  }
  return out;
}

FileStatus PgStore::Impl::run(const std::vector<Request>& requests, std::vector<Result>& results, Kind kind,
                              bool building) {
  if (!open) return notOpen();
  PgSession& s = *session;
  for (long waited = 0;;) {
    // A snapshot wanted begins with the request; one begun and lost with its connection begins
    // again with it on the new one.
    const bool snapshot = s.txn == PgSession::Txn::SnapshotWanted;
    const bool inScope = s.txn == PgSession::Txn::Writes;
    std::vector<Request> sent = requests;
    if (snapshot) sent.insert(sent.begin(), Request{&kBeginSnapshot, false, {}});
    s.waitingFor = kind == Kind::Whole || building ? std::string() : decl.fileName;
    FileStatus status = s.exchange(sent, results, count);
    if (snapshot && !results.empty() && succeeded(results.front().get())) {
      s.txn = PgSession::Txn::Snapshot;
      results.erase(results.begin());
    }
    if (status.ok()) return status;
    if (status.code == kLost) {
      const bool inSnapshot = snapshot || s.txn == PgSession::Txn::Snapshot;
      const std::string why = status.text;
      if (FileStatus back = s.reconnect(decl.fileName, count); !back.ok()) return back;
      if (inScope) {
        // The server undid the transaction with its connection: the scope's writes are refused
        // from here to its end, which ends the new connection's nothing.
        s.txn = PgSession::Txn::Writes;
        status = FileStatus::failure(kFileError,
                                     "The connection to the server was lost, and with it every write "
                                     "since the writes began: " +
                                         why);
        s.scope.spoil(status);
        return status;
      }
      if (kind == Kind::Write) return FileStatus::failure(kLost, why);
      if (inSnapshot) s.txn = PgSession::Txn::SnapshotWanted;
      continue;
    }
    // A failure inside a transaction has ended it: a snapshot starts again with the next read, a
    // scope of writes is spoiled.
    if (inScope && kind != Kind::Whole) {
      if (status.code == kPositionTaken) status.code = kFileError;
      if (status.code == kBusy) status = FileStatus::failure(kFileError, "Lock wait given up in a transaction");
      s.scope.spoil(status);
      return status;
    }
    s.rollback(count);
    if (status.code != kBusy) return status;
    // Someone holds a lock we need: wait on, unless told to give up.
    waited += s.lockSliceMs();
    if (!keepWaiting(decl.fileName, waited))
      return FileStatus::failure(kFileBusy, "Gave up waiting for another user of the file");
    if (snapshot) s.txn = PgSession::Txn::SnapshotWanted;
  }
}

void PgStore::Impl::fillRowOf(const PGresult* r, int i, FieldSet fields, Row& row) const {
  fillRow(row, std::strtoll(PQgetvalue(r, i, 0), nullptr, 10), decl.fields.size(), fields,
          [&](Value& v, int field, int col) {
            if (PQgetisnull(r, i, col)) return v.empty(Value::Kind::Null);
            const char* text = PQgetvalue(r, i, col);
            switch (decl.fields[field].type) {
              case FieldType::Text:
                v.empty(Value::Kind::Text);
                v.bytes.assign(text, PQgetlength(r, i, col));
                break;
              case FieldType::Decimal:
                v.empty(Value::Kind::Integer);
                v.integer = std::strtoll(text, nullptr, 10);
                break;
              case FieldType::Real:
                v.empty(Value::Kind::Real);
                v.real = std::strtod(text, nullptr);
                break;
            }
          });
}

Row PgStore::Impl::rowOf(const PGresult* r, int i, bool withMemo) const {
  Row row;
  const int n = int(decl.fields.size());
  fillRowOf(r, i, FieldSet::first(n), row);
  if (withMemo) {
    row.memo = decl.memo && !PQgetisnull(r, i, n + 1) ? std::string(PQgetvalue(r, i, n + 1), PQgetlength(r, i, n + 1))
                                                      : std::string();
  }
  return row;
}

FileStatus PgStore::Impl::read(const std::string& text, std::vector<std::optional<std::string>> params, bool withMemo,
                               std::vector<Row>& out) {
  if (FileStatus s = flushPuts(); !s.ok()) return s;
  std::vector<Result> results;
  FileStatus status = run({{&text, true, std::move(params)}}, results);
  if (!status.ok()) return status;
  const PGresult* r = results.front().get();
  for (int i = 0, n = PQntuples(r); i < n; ++i) out.push_back(rowOf(r, i, withMemo));
  return status;
}

FileStatus PgStore::Impl::write(const std::vector<Request>& requests, Result& result) {
  if (!open) return notOpen();
  PgSession& s = *session;
  if (s.txn == PgSession::Txn::Writes && s.scope.spoiled()) return *s.scope.spoiled();
  if (FileStatus st = flushPuts(); !st.ok()) return st;
  s.endSnapshot();
  // Outside a scope the statements and the sync after them are one transaction of their own.
  // Where the sequence of the triggers is what tells of others' writes (behind a pooler, or
  // until this connection listens), the transaction tells what its own moved, so that they
  // do not count as another's.
  const bool tellOwn = s.txn == PgSession::Txn::None && tellsOwnMoves();
  std::vector<Request> sent = requests;
  if (tellOwn) sent.push_back({&signs.afterOwn, true, {}});
  std::vector<Result> results;
  FileStatus status = run(sent, results, Kind::Write);
  if (!status.ok()) return status;
  if (tellOwn) {
    sawOwnMoves(results.back().get());
    results.pop_back();
  }
  result = std::move(results.back());
  return status;
}

bool PgStore::Impl::tellsOwnMoves() const {
  return notices && counterReadable && (session->pooled() || !session->listens(signs.channel));
}

void PgStore::Impl::sawOwnMoves(const PGresult* r) {
  // Nothing but its own moved it since it was last seen: it is seen as it is now.
  if (seenChanges && PQntuples(r) == 1 &&
      std::strtoll(seenChanges->c_str(), nullptr, 10) + std::strtoll(PQgetvalue(r, 0, 1), nullptr, 10) ==
          std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10))
    seenChanges = PQgetvalue(r, 0, 0);
}

FileStatus PgStore::Impl::runWhole(const std::vector<std::string>& statements) {
  if (!open) return notOpen();
  session->endSnapshot();
  std::vector<Request> requests;
  for (const auto& s : statements) requests.push_back({&s, false, {}});
  std::vector<Result> results;
  return run(requests, results, Kind::Whole);
}

FileStatus PgStore::Impl::runAll(const std::vector<std::string>& statements, bool building) {
  std::vector<Request> requests;
  for (const std::string& q : statements) requests.push_back({&q, false, {}});
  std::vector<Result> results;
  return run(requests, results, Kind::Read, building);
}

FileStatus PgStore::Impl::sendCopy(bool all) {
  FileStatus status;
  if (!copyRows.empty() && (all || copyRows.size() >= kCopyPiece)) {
    status = session->copyRows(sql.copyRows, copyRows, count);
    copying = true;
    rowsInCopy += copyRows.size();
    copyRows.clear();
    // A COPY of a few megabytes at most, as a statement of a load always was: each ends well
    // within any statement_timeout, and its end waits only for what is still on its way.
    if (status.ok() && rowsInCopy >= kCopyBytes) {
      status = session->endCopy();
      rowsInCopy = 0;
    }
  }
  if (status.ok() && !copyMemos.empty() && (all || copyMemos.size() >= kCopyBytes)) {
    status = session->copyRows(sql.copyMemos, copyMemos, count);
    copying = true;
    rowsInCopy = 0;
    copyMemos.clear();
  }
  if (status.ok() && all && copying) status = session->endCopy();
  if (all || !status.ok()) {
    copying = false;
    rowsInCopy = 0;
  }
  if (!status.ok()) {
    // A failure spoils the scope as any write in it does.
    copyRows.clear();
    copyMemos.clear();
    if (status.code == kBusy) status = FileStatus::failure(kFileError, "Lock wait given up in a transaction");
    session->scope.spoil(status);
    return session->healthy() ? status : session->lost();
  }
  return status;
}

FileStatus PgStore::Impl::flushPuts() {
  if (copying || !copyRows.empty() || !copyMemos.empty())
    if (FileStatus s = sendCopy(true); !s.ok()) return s;
  if (keysDown) {
    keysDown = false;
    // The find's trigram indexes of a million records take half a minute or more.
    if (FileStatus s = runAll(sql.restoreKeys, true); !s.ok()) return s;
  }
  if (puts.empty()) return {};
  std::vector<Request> requests;
  requests.swap(puts);
  // A scope spoiled (its connection lost) sends nothing more: it would be a transaction of its own.
  if (session->txn == PgSession::Txn::Writes && session->scope.spoiled()) return *session->scope.spoiled();
  std::vector<Result> results;
  FileStatus status = run(requests, results, Kind::Write);
  if (status.code == kPositionTaken) status.code = kFileError;
  if (status.code == kLost)
    status = FileStatus::failure(kFileError,
                                 "The connection to the server was lost during the write: whether it "
                                 "was made is not known (" +
                                     status.text + ")");
  return status;
}

FileStatus PgStore::Impl::getNow(std::int64_t position, bool withMemo, std::optional<Row>& row) {
  std::vector<Row> rows;
  row.reset();
  FileStatus s = read(withMemo ? sql.byPositionWithMemo : sql.byPosition, {std::to_string(position)}, withMemo, rows);
  if (s.ok() && !rows.empty()) row = std::move(rows.front());
  return s;
}

bool PgStore::Impl::holdsWritten(const Row& stored, const RecordWrite& record, const Row* asRead) const {
  if (fieldParams(stored.fields) != fieldParams(record.fields)) return false;
  if (!decl.memo) return true;
  const std::string memo = stored.memo.value_or(std::string());
  if (record.memo) return memo == storableText(*record.memo);
  return !asRead || !asRead->memo || memo == storableText(*asRead->memo);
}

FileStatus PgStore::Impl::checkSchema() {
  std::vector<Request> requests{{&sql.schemaCheck, true, {}}};
  // The position for the first add rides along, where none is held.
  if (!reserved) requests.push_back({&sql.reserve, true, {}});
  const std::size_t own = requests.size();
  // The other files on this connection that are still closed are checked in the same round trip:
  // a program opens its files one after the other, and each of them then needs no round trip of
  // its own (connectAndCheck). Their positions wait for their first add: taking one costs the
  // server about as much as the check.
  std::vector<Impl*> others;
  for (PgStore* store : session->stores)
    if (Impl* o = store->impl_.get(); o != this && !o->open) {
      others.push_back(o);
      requests.push_back({&o->sql.schemaCheck, true, {}});
    }
  std::vector<Result> results;
  FileStatus status = run(requests, results);
  if (!status.ok() && !others.empty()) {
    // Told as this file's own check tells it, whichever statement failed.
    others.clear();
    requests.resize(own);
    status = run(requests, results);
  }
  if (!status.ok()) return status;
  for (std::size_t at = own; Impl * o : others) {
    o->prechecked = std::move(results[at++]);
    o->precheckedAt = session->trips();
  }
  if (!reserved) tookReservation(results[1].get(), 0);
  return checkedSchema(results.front().get());
}

FileStatus PgStore::Impl::checkedSchema(const PGresult* check) {
  FileStatus status = sql.checked(check, &mayChange);
  if (!status.ok()) return status;
  const PgFindSql::Found f = signs.found(check);
  notices = f.notices;
  counterReadable = f.counter;
  trigram = f.trigram;
  indexed = f.trigram && f.indexes;
  seenChanges = f.changes;
  // Made by the key rebuild where this role may make them; else the lists are only as fresh as
  // they were, and the find looks through the records, until the owner's next start.
  if (!signs.whole(f) && f.mayMake) return FileStatus::failure(kKeysDamaged, "Keys must be rebuilt");
  return status;
}

void PgStore::Impl::tookReservation(const PGresult* r, int column) {
  reserved.reset();
  if (PQntuples(r) > 0 && !PQgetisnull(r, 0, column)) reserved = std::strtoll(PQgetvalue(r, 0, column), nullptr, 10);
  reserveRefused = !reserved;
}

FileStatus PgStore::Impl::connectAndCheck() {
  PgSession& s = *session;
  if (!s.healthy()) {
    // A connection that worked once is made again as a lost one is, in the server wait; the first
    // fails at once, so that a wrong connection string is told and not waited on.
    FileStatus st = s.everConnected() ? s.reconnect(decl.fileName, count) : s.connect(count);
    if (!st.ok()) return st;
  }
  open = true;
  // Checked by another file's open on this connection, with nothing sent since: as good as a
  // check of its own now.
  if (Result check = std::move(prechecked); check && precheckedAt == s.trips()) return checkedSchema(check.get());
  return checkSchema();
}

FileStatus PgStore::Impl::reservePosition() {
  if (reserved || reserveRefused) return {};
  std::vector<Result> results;
  FileStatus s = run({{&sql.reserve, true, {}}}, results);
  if (s.ok()) tookReservation(results.front().get(), 0);
  return s;
}

// A create that finds the catalogue made: by another KX Shell that started at the same time, and
// then it is the one catalogue, open from here on, as long as it holds nothing yet. One that holds
// something is refused, and closed.
FileStatus PgStore::Impl::takeTheOneMade() {
  std::vector<Result> results;
  FileStatus status = run({{&sql.anything, false, {}}}, results);
  if (status.ok() && PQntuples(results.front().get()) == 0) return status;
  open = false;
  return status.ok() ? FileStatus::failure(kFileError, "File already exists") : status;
}

// ---- PgStore

PgStore::PgStore(FileDecl decl, std::shared_ptr<PgSession> session)
    : impl_(std::make_unique<Impl>(std::move(decl), std::move(session))) {
  impl_->session->stores.push_back(this);
}
PgStore::~PgStore() { std::erase(impl_->session->stores, this); }

bool PgStore::isOpen() const { return impl_->open && impl_->session->connected(); }
std::string PgStore::whereShown() const { return "table " + impl_->sql.table + ", " + impl_->session->shown(); }
bool PgStore::mayChange() const { return isOpen() && impl_->mayChange; }
long PgStore::statements() const { return impl_->count; }
// The same server whatever became of the connection: a lost one is made again by the next step.
bool PgStore::sameAsOpened() { return true; }

void PgStore::close() {
  Impl& d = *impl_;
  d.open = false;
  d.puts.clear();
  d.copyRows.clear();
  d.copyMemos.clear();
  d.copying = false;
  d.rowsInCopy = 0;
  // The connection goes with the last open store that speaks through it.
  bool othersOpen = false;
  for (const PgStore* other : d.session->stores) othersOpen = othersOpen || (other != this && other->impl_->open);
  if (!othersOpen) d.session->disconnect();
}

FileStatus PgStore::open() {
  Impl& d = *impl_;
  d.session->endSnapshot();
  FileStatus status = d.connectAndCheck();
  if (!status.ok() && status.code != kKeysDamaged) d.open = false;
  return status;
}

void PgStore::startOpening() {
  if (!impl_->session->connected()) impl_->session->startConnecting();
}

FileStatus PgStore::create() {
  Impl& d = *impl_;
  if (d.open) return FileStatus::failure(kFileError, "File is open");
  FileStatus status = d.connectAndCheck();
  if (status.ok()) return d.takeTheOneMade();
  if (status.code != kFileNotFound) {
    d.open = false;
    return status.code == kKeysDamaged ? FileStatus::failure(kFileError, "File already exists") : status;
  }
  // What the check found missing may be made meanwhile by another: the create takes its turn and
  // makes only what is still missing (PgSql::create).
  std::vector<Request> requests;
  for (const auto& q : d.sql.createAll) requests.push_back({&q, false, {}});
  std::vector<Result> results;
  status = d.run(requests, results, Impl::Kind::Whole);
  if (status.ok()) status = d.checkSchema();
  if (!status.ok()) d.open = false;
  return status;
}

FileStatus PgStore::buildKeys() {
  Impl& d = *impl_;
  FileStatus status = d.runWhole(d.sql.rebuildKeys);
  if (!status.ok()) return FileStatus::failure(kFileError, status.text);
  d.notices = d.counterReadable = true;
  d.indexed = d.trigram;
  return {};
}

FileStatus PgStore::markKeysDamaged(const std::string&) { return impl_->runWhole(impl_->sql.markKeys); }

FileStatus PgStore::scanFields(int key, Direction direction, const KeyBound& from, int limit, FieldSet fields,
                               RowBatch& rows) {
  Impl& d = *impl_;
  fields = withKeyFields(d.decl, key, fields);
  const BatchChoice b = chooseBatch(d.sql.dialect, direction, from);
  if (b.kind == BatchChoice::kNothing) return {};
  std::vector<std::optional<std::string>> params;
  for (int i = 0; i < b.values; ++i) params.push_back(param(from.values[i]));
  if (b.withPosition) params.push_back(std::to_string(b.position));
  params.push_back(std::to_string(limit));
  const std::string& text = d.keysets.of(key, fields).sql.of(b);
  if (FileStatus s = d.flushPuts(); !s.ok()) return s;
  std::vector<Result> results;
  FileStatus status = d.run({{&text, true, std::move(params)}}, results);
  if (!status.ok()) return status;
  const PGresult* r = results.front().get();
  for (int i = 0, n = PQntuples(r); i < n; ++i) d.fillRowOf(r, i, fields, rows.add());
  return status;
}

namespace {

// The plans of the connection are kept (pg_session.cpp), but for the find's, to the end of the
// transaction.
// The records found are sorted in memory, not on disk, where many hold the text.
const std::string kPlanEachTime =
    "SELECT set_config('plan_cache_mode', 'force_custom_plan', true), set_config('work_mem', '32MB', true)";
const std::string kPlanOnce = "SELECT set_config('plan_cache_mode', 'force_generic_plan', true)";
// A text without a trigram would have the trigram indexes read whole and every record checked
// again: a look through the tables themselves takes less than half of that, and with two of the
// server's parallel workers (its default; PgStore's other reads take none) a third of that again.
const std::string kPlanEachTimeNoBitmaps =
    kPlanEachTime +
    ", set_config('enable_bitmapscan', 'off', true), set_config('max_parallel_workers_per_gather', '2', true)";
const std::string kPlanOnceBitmaps =
    kPlanOnce +
    ", set_config('enable_bitmapscan', 'on', true), set_config('max_parallel_workers_per_gather', '0', true)";
// So many records beyond the bound a find looks at in key order before it asks the find
// indexes, in two looks, the second from the bound again: a text that many records hold fills
// its page among them, and one that few hold is gathered whole by the indexes, without a look
// through a long stretch of the key. The key keeps descriptions of one shape together, so that
// a text held by one in twenty may first show a few thousand records on.
constexpr int kLooks[] = {1000, 4000};

}  // namespace

FileStatus PgStore::Impl::findBatch(Find kind, const PgFindPattern& pattern, const BatchChoice& b, const KeyBound& from,
                                    int limit, std::vector<std::optional<std::string>> tail, FieldSet fields,
                                    RowBatch& rows, long* looked) {
  const bool regex = pattern.regex, whole = kind == Find::Indexed && !pattern.trigram;
  auto [it, made] = finds.try_emplace({kind, regex, fields.bits()});
  if (made) {
    const std::string select = selectOf(sql.dialect, fields);
    const std::string list = select.substr(0, select.rfind(" FROM "));
    it->second = kind == Find::Indexed ? pgIndexedBatches(sql.dialect, sql.memoTable, list, regex)
                                       : pgFindBatches(sql.dialect, sql.memoTable, list, kind == Find::Window, regex);
  }
  std::vector<std::optional<std::string>> params;
  for (int i = 0; i < b.values; ++i) params.push_back(param(from.values[i]));
  if (b.withPosition) params.push_back(std::to_string(b.position));
  params.push_back(std::to_string(limit));
  params.push_back(pattern.text);
  for (auto& p : tail) params.push_back(std::move(p));
  const std::string& text = it->second.of(b);
  if (FileStatus s = flushPuts(); !s.ok()) return s;
  // Planned for its pattern each time, in the same round trip: whether a trigram index serves
  // it, and how, rests on the text (a plan kept for any text reads the whole table).
  std::vector<Result> results;
  FileStatus status = run({{whole ? &kPlanEachTimeNoBitmaps : &kPlanEachTime, true, {}},
                           {&text, true, std::move(params)},
                           {whole ? &kPlanOnceBitmaps : &kPlanOnce, true, {}}},
                          results);
  if (!status.ok()) return status;
  const PGresult* r = results[1].get();
  const int n = PQntuples(r);
  if (looked) *looked = n > 0 ? std::strtol(PQgetvalue(r, 0, PQnfields(r) - 1), nullptr, 10) : 0;
  for (int i = 0; i < n; ++i)
    if (!PQgetisnull(r, i, 0)) fillRowOf(r, i, fields, rows.add());
  return status;
}

FileStatus PgStore::scanFound(const std::string& text, int key, Direction direction, const KeyBound& from, int limit,
                              FieldSet fields, RowBatch& rows) {
  Impl& d = *impl_;
  if (!d.decl.find || key != d.decl.find->key) return FileStatus::failure(kFileError, "No find on this key");
  if (text.empty()) return scanFields(key, direction, from, limit, fields, rows);
  fields = withKeyFields(d.decl, key, fields);
  const BatchChoice b = chooseBatch(d.sql.dialect, direction, from);
  if (b.kind == BatchChoice::kNothing) return {};
  const PgFindPattern pattern = pgFindPattern(foldForFind(text));
  using Find = Impl::Find;
  if (!d.indexed) return d.findBatch(Find::Scan, pattern, b, from, limit, {}, fields, rows);
  const std::size_t before = rows.size();
  for (int most : kLooks) {
    long looked = 0;
    FileStatus s = d.findBatch(Find::Window, pattern, b, from, most, {std::to_string(limit)}, fields, rows, &looked);
    if (!s.ok() || int(rows.size() - before) >= limit || looked < most) return s;
    while (rows.size() > before) rows.dropLast();
  }
  // The trigram indexes where the text has a trigram; where it has none (a text of one or two
  // characters, seldom held) the tables are read once.
  return d.findBatch(Find::Indexed, pattern, b, from, limit, {}, fields, rows);
}

FileStatus PgStore::Impl::changesMoved(bool& moved) {
  moved = false;
  if (!counterReadable) return {};
  std::vector<Result> results;
  FileStatus s = run({{&signs.counter, true, {}}}, results);
  if (!s.ok()) return s;
  const PGresult* r = results.front().get();
  if (PQntuples(r) == 0) return s;
  const std::string value = PQgetvalue(r, 0, 0);
  moved = !seenChanges || *seenChanges != value;
  // A write that moved it and has not committed yet is not to be seen: asked again next time.
  if (std::string(PQgetvalue(r, 0, 1)) != "t") seenChanges = value;
  return s;
}

FileStatus PgStore::othersWrote(bool& wrote) {
  Impl& d = *impl_;
  wrote = false;
  if (!d.open || !d.notices) return {};
  PgSession& s = *d.session;
  // A look the server refuses tells nothing now; only a server gone, its wait given up, fails it.
  auto told = [&](FileStatus status) {
    if (status.ok() || !s.healthy()) return status;
    wrote = false;
    return FileStatus{};
  };
  // Inside a transaction of writes nothing of others' is to be seen.
  if (s.txn == PgSession::Txn::Writes) return {};
  s.endSnapshot();
  if (s.healthy() && s.pooled()) return told(d.changesMoved(wrote));
  if (s.healthy() && s.listens(d.signs.channel)) {
    wrote = s.notified(d.signs.channel);
    if (s.healthy()) return {};
  }
  // Not listening on this connection yet: the first look, or a connection made again. Once it
  // listens, the sequence tells whether anything was written before: since the open's check, or
  // since it was last looked at on the connection that went (and where it cannot be read, that
  // counts as a change).
  wrote = true;
  std::vector<Result> results;
  FileStatus status = d.run({{&d.signs.listen, false, {}}}, results);
  if (!status.ok() || s.pooled()) return told(status);
  s.listening(d.signs.channel);
  return told(d.counterReadable ? d.changesMoved(wrote) : status);
}

FileStatus PgStore::get(std::int64_t position, bool withMemo, std::optional<Row>& row) {
  return impl_->getNow(position, withMemo, row);
}

FileStatus PgStore::find(int key, const std::vector<Value>& values, std::optional<Row>& row) {
  Impl& d = *impl_;
  row.reset();
  std::vector<std::optional<std::string>> params;
  for (const Value& v : values) {
    if (v.kind == Value::Kind::AboveAll) return {};  // no record has it
    params.push_back(param(v));
  }
  std::vector<Row> rows;
  FileStatus s = d.read(d.sql.byValue[key], std::move(params), true, rows);
  if (s.ok() && !rows.empty()) row = std::move(rows.front());
  return s;
}

FileStatus PgStore::fillMemos(std::vector<Row>& rows) {
  Impl& d = *impl_;
  for (Row& row : rows) row.memo = std::string();
  if (!d.decl.memo || rows.empty()) return {};
  std::string array = "{";
  std::unordered_map<std::int64_t, std::size_t> at;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    array += (i ? "," : "") + std::to_string(rows[i].position);
    at[rows[i].position] = i;
  }
  array += "}";
  if (FileStatus s = d.flushPuts(); !s.ok()) return s;
  std::vector<Result> results;
  FileStatus status = d.run({{&d.sql.memosOf, true, {array}}}, results);
  if (!status.ok()) return status;
  const PGresult* r = results.front().get();
  for (int i = 0, n = PQntuples(r); i < n; ++i)
    if (auto it = at.find(std::strtoll(PQgetvalue(r, i, 0), nullptr, 10)); it != at.end() && !PQgetisnull(r, i, 1))
      rows[it->second].memo = std::string(PQgetvalue(r, i, 1), PQgetlength(r, i, 1));
  return status;
}

FileStatus PgStore::add(const RecordWrite& record, Row& added) {
  Impl& d = *impl_;
  const bool memo = d.decl.memo && record.memo && !record.memo->empty();
  for (int tries = 1;; ++tries) {
    d.session->endSnapshot();
    if (FileStatus s = d.reservePosition(); !s.ok()) return s;
    auto params = d.fieldParams(record.fields);
    if (memo) params.push_back(storableText(*record.memo));
    const std::optional<std::int64_t> at = d.reserved;
    if (at) params.push_back(std::to_string(*at));
    // Numbered adds take turns: the next one counts in a statement after its turn came, so it
    // sees the number that the one before it took.
    std::vector<Request> requests;
    if (d.sql.numbered) requests.push_back({&kNumberingTurn, true, {}, true});
    const std::string* text =
        at ? (memo ? &d.sql.addWithMemoAt : &d.sql.addAt) : (memo ? &d.sql.addWithMemo : &d.sql.add);
    requests.push_back({text, true, std::move(params)});
    Result r;
    FileStatus s = d.write(requests, r);
    if (s.code == kLost) {
      // Whether the add was made before its answer was lost: the record at its position tells,
      // which nobody else can have been given. Once told, it takes a position of its own again.
      const bool refused = d.session->refusedBeforeLoss();
      if (!at) {
        if (refused) continue;
        return FileStatus::failure(kFileError,
                                   "The connection to the server was lost during the add: whether it was "
                                   "made is not known (" +
                                       s.text + ")");
      }
      d.reserved.reset();
      std::optional<Row> there;
      if (FileStatus got = d.getNow(*at, false, there); !got.ok()) return got;
      if (!there) continue;
      added = std::move(*there);
      return {};
    }
    // A copy's row put meanwhile at the position taken for this add: another one.
    if (s.code == kPositionTaken && at) {
      d.reserved.reset();
      continue;
    }
    if (s.code == kPositionTaken) s.code = kFileError;
    // Only a program that adds without taking its turn can take the number meanwhile: count again.
    constexpr int kTries = 10;
    if (s.code == kDuplicateKey && d.sql.numbered && tries < kTries) continue;
    if (!s.ok()) return s;
    if (PQntuples(r.get()) == 0) return noNumberLeft();
    added = d.rowOf(r.get(), 0, false);
    if (at) d.tookReservation(r.get(), int(d.decl.fields.size()) + 1);
    // The identity is 32 bits wide too, and never cycles.
    if (!positionFits(added.position)) return noPositionLeft();
    return s;
  }
}

namespace {

// The answer of a write given the record as read: the records written, and those that were there.
FileStatus asReadOutcome(const PGresult* r, const FileStatus& s) {
  if (!s.ok()) return s;
  if (std::string(PQgetvalue(r, 0, 0)) != "0") return s;
  return notAsRead(std::string(PQgetvalue(r, 0, 1)) != "0");
}

}  // namespace

FileStatus PgStore::change(std::int64_t position, const RecordWrite& record, const Row* asRead) {
  Impl& d = *impl_;
  auto params = d.fieldParams(record.fields);
  params.push_back(std::to_string(position));
  const bool memoToo = asRead && asRead->memo.has_value();
  const PgSql::IfAsRead* ifRead = asRead ? &d.sql.ifAsRead[memoToo] : nullptr;
  const std::string* sql = ifRead ? &ifRead->change : &d.sql.change;
  if (d.decl.memo && record.memo) {
    if (record.memo->empty()) {
      sql = ifRead ? &ifRead->changeNoMemo : &d.sql.changeNoMemo;
    } else {
      sql = ifRead ? &ifRead->changeMemo : &d.sql.changeMemo;
      params.push_back(storableText(*record.memo));
    }
  }
  if (asRead) {
    for (auto& v : d.fieldParams(asRead->fields)) params.push_back(std::move(v));
    if (memoToo && d.decl.memo) params.push_back(storableText(*asRead->memo));
  }
  std::vector<Request> requests;
  if (asRead) requests.push_back(d.lockRowAt(position));
  requests.push_back({sql, true, std::move(params)});
  for (;;) {
    Result r;
    FileStatus s = d.write(requests, r);
    if (s.code == kLost) {
      // Done or not before the answer was lost, the record tells: as written, it was; as read, it
      // was not, and is written now with the same compare; else someone else changed it.
      std::optional<Row> now;
      if (FileStatus got = d.getNow(position, memoToo, now); !got.ok()) return got;
      if (!now) return FileStatus::notFound();
      if (d.holdsWritten(*now, record, asRead)) return {};
      if (!asRead || stillAsRead(*now, *asRead)) continue;
      return notAsRead(true);
    }
    if (asRead) return asReadOutcome(r.get(), s);
    if (!s.ok()) return s;
    return std::string(PQgetvalue(r.get(), 0, 0)) == "0" ? FileStatus::notFound() : s;
  }
}

FileStatus PgStore::remove(std::int64_t position, const Row* asRead) {
  Impl& d = *impl_;
  std::vector<std::optional<std::string>> params{std::to_string(position)};
  const bool memoToo = asRead && asRead->memo.has_value();
  if (asRead) {
    for (auto& v : d.fieldParams(asRead->fields)) params.push_back(std::move(v));
    if (memoToo && d.decl.memo) params.push_back(storableText(*asRead->memo));
  }
  std::vector<Request> requests;
  if (asRead) requests.push_back(d.lockRowAt(position));
  requests.push_back({asRead ? &d.sql.ifAsRead[memoToo].remove : &d.sql.remove, true, std::move(params)});
  for (;;) {
    Result r;
    FileStatus s = d.write(requests, r);
    if (s.code == kLost) {
      // Gone is what was asked, whoever did it; still as read, it was not done.
      std::optional<Row> now;
      if (FileStatus got = d.getNow(position, memoToo, now); !got.ok()) return got;
      if (!now) return {};
      if (!asRead || stillAsRead(*now, *asRead)) continue;
      return notAsRead(true);
    }
    if (asRead) return asReadOutcome(r.get(), s);
    if (!s.ok()) return s;
    return std::string(PQgetvalue(r.get(), 0, 0)) == "0" ? FileStatus::notFound() : s;
  }
}

FileStatus PgStore::beginWrites() {
  Impl& d = *impl_;
  if (!d.open) return d.notOpen();
  if (d.inScope) return WriteScope::begunAlready();
  PgSession& s = *d.session;
  if (!s.scope.open()) {
    s.endSnapshot();
    // The transaction's id, known before its COMMIT is sent, tells what became of a COMMIT whose
    // answer was lost with the connection.
    std::vector<Result> results;
    if (FileStatus st = d.run({{&kBegin, false, {}}, {&kTransactionId, false, {}}}, results); !st.ok()) return st;
    s.scopeTransaction = PQgetvalue(results.back().get(), 0, 0);
    s.txn = PgSession::Txn::Writes;
  }
  s.scope.enter();
  d.inScope = true;
  d.putSinceScope = false;
  d.bulkLooked = false;
  d.keysDown = false;
  return {};
}

FileStatus PgStore::endWrites(bool commit) {
  Impl& d = *impl_;
  if (!d.inScope) return WriteScope::noneBegun();
  PgSession& s = *d.session;
  d.inScope = false;
  FileStatus status = d.flushPuts();
  if (status.ok() && commit && d.putSinceScope) {
    std::vector<Result> results;
    status = d.run({{&d.sql.setval, true, {}}}, results);
  }
  s.scope.spoil(status);
  const WriteScope::Ending end = s.scope.leave(commit);
  if (!end.last) return end.status;
  if (!end.commit) {
    s.rollback(d.count);
    return end.status;
  }
  s.txn = PgSession::Txn::None;
  std::vector<Result> results;
  const bool tellOwn = d.tellsOwnMoves();
  std::vector<Request> ending;
  if (tellOwn) ending.push_back({&d.signs.afterOwn, true, {}});
  ending.push_back({&kCommit, false, {}});
  status = d.run(ending, results, Impl::Kind::Write);
  if (status.code == kLost) status = d.commitOutcome(s.scopeTransaction, status.text);
  if (status.ok() && tellOwn && !results.empty()) d.sawOwnMoves(results.front().get());
  return status;
}

FileStatus PgStore::Impl::commitOutcome(const std::string& transaction, const std::string& why) {
  for (long waited = 0;; waited += lockSliceMsOr1()) {
    std::vector<Result> results;
    FileStatus s = run({{&kTransactionStatus, false, {transaction}}}, results);
    if (!s.ok()) return s;
    const PGresult* r = results.front().get();
    const std::string state = PQgetisnull(r, 0, 0) ? "" : PQgetvalue(r, 0, 0);
    if (state == "committed") return {};
    if (state == "aborted")
      return FileStatus::failure(kFileError,
                                 "The connection to the server was lost at the commit, and none of the "
                                 "writes was kept: " +
                                     why);
    if (state.empty())
      return FileStatus::failure(kFileError,
                                 "The connection to the server was lost at the commit: whether the "
                                 "writes were kept is not known (" +
                                     why + ")");
    // Still in progress on the old connection, which the server has not yet seen go.
    if (!keepWaitingForServer(decl.fileName, waited))
      return FileStatus::failure(kFileError, "The connection to the server was lost at the commit: " + why);
    std::this_thread::sleep_for(std::chrono::milliseconds(lockSliceMsOr1()));
  }
}

FileStatus PgStore::put(const Row& row) {
  Impl& d = *impl_;
  if (!d.open) return d.notOpen();
  if (d.session->scope.spoiled()) return *d.session->scope.spoiled();
  d.putSinceScope = true;
  // Positions given out later lie past the ones put: the one held for the next add may not.
  d.reserved.reset();
  d.reserveRefused = false;
  if (d.inScope) {
    // A copy of a whole catalogue: the server's bulk path, COPY, many thousand rows a round trip.
    // Into an empty table of its own it loads without the keys and builds them once, after.
    if (!d.bulkLooked) {
      d.bulkLooked = true;
      std::vector<Result> results;
      if (FileStatus s = d.run({{&d.sql.bulkWithoutKeys, false, {}}}, results); !s.ok()) return s;
      if (std::string(PQgetvalue(results.front().get(), 0, 0)) == "t") {
        if (FileStatus s = d.runAll(d.sql.dropKeys); !s.ok()) return s;
        d.keysDown = true;
      }
    }
    // As fieldParams gives them.
    copyField(d.copyRows, Value::ofInteger(row.position));
    for (std::size_t i = 0; i < row.fields.size(); ++i) {
      const Value& v = row.fields[i];
      d.copyRows += '\t';
      if (d.storedAsZero(i, v))
        d.copyRows += '0';
      else
        copyField(d.copyRows, v);
    }
    d.copyRows += '\n';
    if (d.decl.memo && row.memo && !row.memo->empty()) {
      copyField(d.copyMemos, Value::ofInteger(row.position));
      d.copyMemos += '\t';
      copyText(d.copyMemos, *row.memo);
      d.copyMemos += '\n';
    }
    return d.sendCopy(false);
  }
  auto params = d.fieldParams(row.fields);
  params.push_back(std::to_string(row.position));
  d.puts.push_back({&d.sql.put, true, std::move(params)});
  if (d.decl.memo && row.memo && !row.memo->empty())
    d.puts.push_back({&d.sql.putMemo, true, {std::to_string(row.position), storableText(*row.memo)}});
  // Outside a scope: the row and where the positions go on, each a round trip.
  FileStatus s = d.flushPuts();
  if (s.ok()) {
    std::vector<Result> results;
    s = d.run({{&d.sql.setval, true, {}}}, results);
  }
  return s;
}

FileStatus PgStore::digestKeyOrder(int key, std::optional<KeyDigest>& digest) {
  Impl& d = *impl_;
  digest.reset();
  if (!d.open) return d.notOpen();
  if (FileStatus s = d.flushPuts(); !s.ok()) return s;
  std::vector<Result> results;
  // The server sorts; the positions come in its order, as a read of the key would give them.
  FileStatus status =
      d.run({{&kParallelSort, false, {}}, {&d.sql.keyOrder[std::size_t(key)], false, {}}, {&kNoParallel, false, {}}},
            results);
  if (!status.ok()) return status;
  const PGresult* r = results[1].get();
  KeyDigester positions;
  for (int i = 0, n = PQntuples(r); i < n; ++i) positions.add(std::strtoll(PQgetvalue(r, i, 0), nullptr, 10));
  digest = positions.done();
  return status;
}

FileStatus PgStore::checkIntegrity(std::vector<std::string>& problems, std::vector<std::string>& notes) {
  Impl& d = *impl_;
  if (FileStatus s = d.flushPuts(); !s.ok()) return s;
  std::vector<Result> results;
  FileStatus s = d.run({{&d.sql.integrityFacts, false, {}}}, results);
  if (!s.ok()) return s;
  const PGresult* r = results.front().get();
  const bool amcheck = std::string(PQgetvalue(r, 0, 0)) != "0";
  if (std::string(PQgetvalue(r, 0, 1)) == "t") problems.push_back("positions to be given out lie below those on file");
  if (const std::string orphans = PQgetvalue(r, 0, 2); orphans != "0")
    problems.push_back("memos without their record: " + orphans);
  if (!amcheck) {
    notes.push_back(
        "the extension amcheck is not in this database: the indexes were not checked against their table"
        " (CREATE EXTENSION amcheck, as a superuser, lets them be)");
    return {};
  }
  for (std::size_t i = 0; i < d.sql.keyChecks.size(); ++i) {
    s = d.run({{&d.sql.keyChecks[i], false, {}}}, results);
    if (!s.ok()) problems.push_back("key " + d.decl.keys[i].name + ": " + s.text);
  }
  return {};
}

FileStatus PgStore::beginSnapshot() {
  Impl& d = *impl_;
  if (!d.open) return d.notOpen();
  if (d.session->txn == PgSession::Txn::None) d.session->txn = PgSession::Txn::SnapshotWanted;
  return {};
}

void PgStore::endSnapshot() { impl_->session->endSnapshot(); }

// ---- The kind: the tables of a PostgreSQL database

namespace {

// A connection string or URI, as a person names one.
bool isConninfo(const std::string& text) {
  const bool uri = text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
  return uri || text.find('=') != std::string::npos;
}

std::vector<std::unique_ptr<RecordStore>> makePgStores(const std::string& conninfo,
                                                       const std::vector<FileDecl>& files) {
  std::vector<std::unique_ptr<RecordStore>> out;
  std::shared_ptr<PgSession> session = pgSession(conninfo);
  for (FileDecl decl : files) out.push_back(std::make_unique<PgStore>(std::move(decl), session));
  return out;
}

}  // namespace

extern const StoreKind kPgServer = {
    .name = "server",
    .names = isConninfo,
    .problem = checkConninfo,
    .shown = describeConninfo,
    .make = makePgStores,
    .prepare = preparePgCatalogue,
    .checkAccess = checkPgAccess,
    .hide = hidePasswordIn,
    .withoutSecrets = conninfoWithoutPassword,
};

}  // namespace kx
