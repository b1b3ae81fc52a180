#include "runtime/files/pg_store.h"

#include <cstdlib>

#include "runtime/files/busy_wait.h"
#include "runtime/files/pg_session.h"
#include "runtime/files/pg_sql.h"
#include "runtime/files/store_place.h"
#include "runtime/files/store_rules.h"

namespace kx {

namespace {

// Rows a copy sends in one round trip.
constexpr std::size_t kPutsAtOnce = 256;

struct Nothing {};

}  // namespace

struct PgStore::Impl {
  Impl(FileDecl d, std::shared_ptr<PgSession> s)
      : decl(std::move(d)), sql(decl), session(std::move(s)), keysets(sql.dialect) {}

  FileDecl decl;
  PgSql sql;
  std::shared_ptr<PgSession> session;
  bool open = false;
  long count = 0;
  // This store's part of the session's scope of writes is begun.
  bool inScope = false;
  bool putSinceScope = false;
  std::vector<Request> puts;  // waiting to be sent, in a scope
  // A key's batches for each set of fields, made on first use (the session prepares them).
  KeysetsByFields<Nothing> keysets;

  FileStatus notOpen() const { return FileStatus::failure(kFileError, "File not open"); }
  // One round trip; lock waits are tried again. A failure inside a transaction ends it.
  // `whole`: the requests are a whole transaction, BEGIN to COMMIT, that may be tried again.
  FileStatus run(std::vector<Request> requests, std::vector<Result>& results, bool whole = false);
  FileStatus read(const std::string& text, std::vector<std::optional<std::string>> params, bool withMemo,
                  std::vector<Row>& rows);
  // The statements of one write, one transaction in one round trip; `result` is the last one's.
  FileStatus write(std::vector<Request> requests, Result& result);
  // Before a write that compares the record with the row as read: its row locked.
  Request lockRowAt(std::int64_t position) const { return {&sql.lockRow, true, {std::to_string(position)}}; }
  FileStatus flushPuts();
  // A whole transaction of statements without parameters (BEGIN to COMMIT), after the snapshot.
  FileStatus runWhole(const std::vector<std::string>& statements);
  Row rowOf(const PGresult* r, int i, bool withMemo) const;
  // Tuple i of `r`, which holds the position and `fields`, into `row` in place (fillRow).
  void fillRowOf(const PGresult* r, int i, FieldSet fields, Row& row) const;
  std::vector<std::optional<std::string>> fieldParams(const std::vector<Value>& fields) const;

  FileStatus checkSchema();
  FileStatus connectAndCheck();
  FileStatus takeTheOneMade();
};

std::vector<std::optional<std::string>> PgStore::Impl::fieldParams(const std::vector<Value>& fields) const {
  std::vector<std::optional<std::string>> out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Value& v = fields[i];
    // A number column takes a number: a text from outside that is no number is stored as 0, as
    // the record buffer reads it.
    if (decl.fields[i].type != FieldType::Text && v.kind != Value::Kind::Integer && v.kind != Value::Kind::Real &&
        v.kind != Value::Kind::Null)
      out.push_back("0");
    else
      out.push_back(param(v));
  }
  return out;
}

FileStatus PgStore::Impl::run(std::vector<Request> requests, std::vector<Result>& results, bool whole) {
  if (!open) return notOpen();
  PgSession& s = *session;
  const bool snapshot = s.txn == PgSession::Txn::SnapshotWanted;
  if (snapshot) requests.insert(requests.begin(), Request{&kBeginSnapshot, false, {}});
  for (long waited = kLockTimeoutMs;; waited += kLockTimeoutMs) {
    FileStatus status = s.exchange(requests, results, count);
    if (snapshot && !results.empty() && succeeded(results.front().get())) {
      s.txn = PgSession::Txn::Snapshot;
      results.erase(results.begin());
    }
    if (status.ok()) return status;
    // The connection is kept as it broke: every step after this one fails with its text too,
    // until the file is opened again on a new one.
    if (!s.healthy()) return s.lost();
    // A failure inside a transaction has ended it: a snapshot starts again with the next read, a
    // scope of writes is spoiled.
    if (s.txn == PgSession::Txn::Writes && !whole) {
      if (status.code == kBusy) status = FileStatus::failure(kFileError, "Lock wait given up in a transaction");
      s.scope.spoil(status);
      return status;
    }
    s.rollback(count);
    if (status.code != kBusy) return status;
    // Someone holds a lock we need: wait on, unless told to give up.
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

FileStatus PgStore::Impl::write(std::vector<Request> requests, Result& result) {
  if (!open) return notOpen();
  PgSession& s = *session;
  if (s.txn == PgSession::Txn::Writes && s.scope.spoiled()) return *s.scope.spoiled();
  if (FileStatus st = flushPuts(); !st.ok()) return st;
  s.endSnapshot();
  // Outside a scope the statements and the sync after them are one transaction of their own.
  std::vector<Result> results;
  FileStatus status = run(std::move(requests), results);
  if (status.ok()) result = std::move(results.back());
  return status;
}

FileStatus PgStore::Impl::runWhole(const std::vector<std::string>& statements) {
  if (!open) return notOpen();
  session->endSnapshot();
  std::vector<Request> requests;
  for (const auto& s : statements) requests.push_back({&s, false, {}});
  std::vector<Result> results;
  return run(requests, results, true);
}

FileStatus PgStore::Impl::flushPuts() {
  if (puts.empty()) return {};
  std::vector<Request> requests;
  requests.swap(puts);
  std::vector<Result> results;
  FileStatus status = run(std::move(requests), results);
  return status;
}

FileStatus PgStore::Impl::checkSchema() {
  std::vector<Result> results;
  FileStatus status = run({{&sql.schemaCheck, true, {}}}, results);
  return status.ok() ? sql.checked(results.front().get()) : status;
}

FileStatus PgStore::Impl::connectAndCheck() {
  PgSession& s = *session;
  if (!s.healthy()) {
    if (FileStatus st = s.connect(count); !st.ok()) return st;
    open = true;
    // The connection's settings, in the round trip of the first check.
    std::vector<Result> results;
    if (FileStatus st = s.exchange({{&PgSession::settings(), false, {}}, {&sql.schemaCheck, true, {}}}, results, count);
        !st.ok()) {
      s.disconnect();
      open = false;
      return st;
    }
    return sql.checked(results.back().get());
  }
  open = true;
  return checkSchema();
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
    : impl_(std::make_unique<Impl>(std::move(decl), std::move(session))) {}
PgStore::~PgStore() = default;

bool PgStore::isOpen() const { return impl_->open && impl_->session->connected(); }
std::string PgStore::whereShown() const { return "table " + impl_->sql.table + ", " + impl_->session->shown(); }
long PgStore::statements() const { return impl_->count; }
bool PgStore::sameAsOpened() { return impl_->session->healthy(); }

void PgStore::close() {
  Impl& d = *impl_;
  d.open = false;
  d.puts.clear();
  // The connection goes with the last store that speaks through it.
  if (d.session.use_count() == 1) d.session->disconnect();
}

FileStatus PgStore::open() {
  Impl& d = *impl_;
  d.session->endSnapshot();
  FileStatus status = d.connectAndCheck();
  if (!status.ok() && status.code != kKeysDamaged) d.open = false;
  return status;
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
  status = d.run(requests, results, true);
  if (status.ok()) status = d.checkSchema();
  if (!status.ok()) d.open = false;
  return status;
}

FileStatus PgStore::buildKeys() {
  FileStatus status = impl_->runWhole(impl_->sql.rebuildKeys);
  if (!status.ok()) return FileStatus::failure(kFileError, status.text);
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

FileStatus PgStore::get(std::int64_t position, bool withMemo, std::optional<Row>& row) {
  Impl& d = *impl_;
  std::vector<Row> rows;
  row.reset();
  FileStatus s =
      d.read(withMemo ? d.sql.byPositionWithMemo : d.sql.byPosition, {std::to_string(position)}, withMemo, rows);
  if (s.ok() && !rows.empty()) row = std::move(rows.front());
  return s;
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

FileStatus PgStore::add(const RecordWrite& record, Row& added) {
  Impl& d = *impl_;
  const bool memo = d.decl.memo && record.memo && !record.memo->empty();
  for (int tries = 1;; ++tries) {
    auto params = d.fieldParams(record.fields);
    if (memo) params.push_back(storableText(*record.memo));
    // Numbered adds take turns: the next one counts in a statement after its turn came, so it
    // sees the number that the one before it took.
    std::vector<Request> requests;
    if (d.sql.numbered) requests.push_back({&kNumberingTurn, true, {}});
    requests.push_back({memo ? &d.sql.addWithMemo : &d.sql.add, true, std::move(params)});
    Result r;
    FileStatus s = d.write(std::move(requests), r);
    // Only a program that adds without taking its turn can take the number meanwhile: count again.
    constexpr int kTries = 10;
    if (s.code == kDuplicateKey && d.sql.numbered && tries < kTries) continue;
    if (!s.ok()) return s;
    if (PQntuples(r.get()) == 0) return noNumberLeft();
    added = d.rowOf(r.get(), 0, false);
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
  Result r;
  FileStatus s = d.write(std::move(requests), r);
  if (asRead) return asReadOutcome(r.get(), s);
  if (!s.ok()) return s;
  return std::string(PQgetvalue(r.get(), 0, 0)) == "0" ? FileStatus::notFound() : s;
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
  Result r;
  FileStatus s = d.write(std::move(requests), r);
  if (asRead) return asReadOutcome(r.get(), s);
  if (!s.ok()) return s;
  return std::string(PQgetvalue(r.get(), 0, 0)) == "0" ? FileStatus::notFound() : s;
}

FileStatus PgStore::beginWrites() {
  Impl& d = *impl_;
  if (!d.open) return d.notOpen();
  if (d.inScope) return WriteScope::begunAlready();
  PgSession& s = *d.session;
  if (!s.scope.open()) {
    s.endSnapshot();
    std::vector<Result> results;
    if (FileStatus st = d.run({{&kBegin, false, {}}}, results); !st.ok()) return st;
    s.txn = PgSession::Txn::Writes;
  }
  s.scope.enter();
  d.inScope = true;
  d.putSinceScope = false;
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
  return d.run({{&kCommit, false, {}}}, results);
}

FileStatus PgStore::put(const Row& row) {
  Impl& d = *impl_;
  if (!d.open) return d.notOpen();
  if (d.session->scope.spoiled()) return *d.session->scope.spoiled();
  auto params = d.fieldParams(row.fields);
  params.push_back(std::to_string(row.position));
  d.puts.push_back({&d.sql.put, true, std::move(params)});
  if (d.decl.memo && row.memo && !row.memo->empty())
    d.puts.push_back({&d.sql.putMemo, true, {std::to_string(row.position), storableText(*row.memo)}});
  d.putSinceScope = true;
  // In a scope the rows go in batches; a failure among them spoils the scope all the same.
  if (d.inScope && d.puts.size() < kPutsAtOnce) return {};
  FileStatus s = d.flushPuts();
  if (s.ok() && !d.inScope) {
    std::vector<Result> results;
    s = d.run({{&d.sql.setval, true, {}}}, results);
  }
  return s;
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
};

}  // namespace kx
