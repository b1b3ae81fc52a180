#include "runtime/files/pg_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "runtime/files/busy_wait.h"

namespace kx {

namespace {

// Every name is fixed here: nothing the user gives ever becomes part of a statement's text.
constexpr const char* kSchema = "kxshell";
// On the schema: what tells KX Shell's schema from anyone else's, as the application id does for a
// file. A schema kxshell without it is refused untouched.
constexpr const char* kMarker = "KX Shell catalogue, format 1";
// A statement that waits this long for a lock gives up and is tried again, so that a long wait
// never ends in a failure and can be given up between the tries (busy_wait.h).
constexpr const char* kLockTimeout = "1s";
constexpr long kLockTimeoutMs = 1000;
// Rows a copy sends in one round trip.
constexpr std::size_t kPutsAtOnce = 256;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// A server's text on one line: libpq ends its messages with a line feed and indents hints.
std::string oneLine(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == '\n' || c == '\t' || c == '\r' || c == ' ') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// Valid UTF-8 without NUL, as a text column takes it: a NUL or a broken sequence becomes U+FFFD,
// which reads back as '?' like any character outside the code page.
std::string storableText(const std::string& s) {
  static const std::string kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c >= 0x01 && c < 0x80) {
      out += char(c);
      ++i;
      continue;
    }
    int len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    bool good = len > 0 && i + len <= n;
    for (int k = 1; good && k < len; ++k) good = (p[i + k] & 0xC0) == 0x80;
    if (good && len == 3) {
      const unsigned char c1 = p[i + 1];
      good = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogates
    }
    if (good && len == 4) {
      const unsigned char c1 = p[i + 1];
      good = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (!good) {
      out += kReplacement;
      ++i;
      continue;
    }
    out.append(s, i, len);
    i += len;
  }
  return out;
}

std::string realText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// A value as a parameter in text form; none for NULL.
std::optional<std::string> param(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Integer: return std::to_string(v.integer);
    case Value::Kind::Real: return realText(v.real);
    case Value::Kind::Text:
    case Value::Kind::Blob: return storableText(v.bytes);
    case Value::Kind::Null:
    case Value::Kind::AboveAll: break;
  }
  return std::nullopt;
}

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// One statement of a round trip: its text, whether it is kept prepared (the reads and writes are;
// transaction control is not), and its parameters.
struct Request {
  const std::string* sql;
  bool prepared;
  std::vector<std::optional<std::string>> params;
};

std::string sqlState(const PGresult* r) {
  const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  return s ? s : "";
}

bool succeeded(const PGresult* r) {
  const ExecStatusType t = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  return t == PGRES_COMMAND_OK || t == PGRES_TUPLES_OK;
}

// Lock waits and what a waiting transaction may meet: tried again, never a failure.
bool isBusy(const std::string& state) {
  return state == "55P03" || state == "40P01" || state == "40001";
}

// Within this file only: a lock wait that ran out, to be tried again.
constexpr int kBusy = -1;

const std::string kBeginSnapshot = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
const std::string kBegin = "BEGIN";
const std::string kCommit = "COMMIT";
const std::string kRollback = "ROLLBACK";
// KX Shell's advisory locks, each held to the end of its transaction: one KX Shell at a time makes
// the schema, and numbered adds take turns. In docs/server.md for other programs that add
// reports: do not renumber.
const std::string kCreatingTurn = "SELECT pg_advisory_xact_lock(4929365, 1)";
const std::string kNumberingTurn = "SELECT pg_advisory_xact_lock(4929365, 2)";

}  // namespace

// ---- The connection

class PgSession {
 public:
  explicit PgSession(std::string conninfo) : conninfo_(std::move(conninfo)) {}
  ~PgSession() { disconnect(); }

  bool connected() const { return conn_ != nullptr; }
  bool healthy() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }
  FileStatus connect(long& count);
  void disconnect();

  // Sends the requests and a sync, each prepared on its first use in the same round trip, and
  // waits once for all of their results, and for the answer of a snapshot's end sent before them.
  // A request that fails leaves the ones after it unrun; the status is the first failure, with
  // the server's text.
  FileStatus exchange(const std::vector<Request>& requests, std::vector<Result>& results, long& count);

  // The read snapshot, begun with the next read and ended without waiting.
  enum class Txn { None, SnapshotWanted, Snapshot, Writes };
  Txn txn = Txn::None;
  void endSnapshot();
  // Back to no transaction after a failure inside one: one more round trip, on failures only.
  void rollback(long& count);

  // Nested scopes of writes of the stores on this connection: the outermost one commits.
  int scopes = 0;
  std::optional<FileStatus> spoiled;  // the failure that spoiled the scope

  // The server's own words where it said why it ended the connection ("terminating connection due
  // to administrator command" when it stops), else libpq's.
  FileStatus lost() const {
    if (!conn_) return FileStatus::failure(kFileError, "Not connected to the server");
    return FileStatus::failure(kFileError, !farewell_.empty() && !healthy() ? farewell_ : oneLine(PQerrorMessage(conn_)));
  }

 private:
  bool drainPending();
  // Keeps the text of a FATAL, which ends the connection: it comes as the answer to a request, or
  // to the notice receiver when nothing was asked (libpq's way with a message out of turn).
  void heard(const PGresult* r);
  FileStatus failureOf(const PGresult* r) const;

  std::string conninfo_;
  PGconn* conn_ = nullptr;
  std::unordered_map<std::string, std::string> names_;  // prepared statements: text -> name
  int pending_ = 0;  // syncs sent and not yet read: the snapshot's end, read behind the next request
  long lastName_ = 0;
  std::string farewell_;
};

std::shared_ptr<PgSession> pgSession(std::string conninfo) { return std::make_shared<PgSession>(std::move(conninfo)); }

FileStatus PgSession::connect(long& count) {
  disconnect();
  // The user's string comes as the database name, expanded by libpq: what it says wins over the
  // defaults before it, and nothing of it is parsed here. The defaults find a lost server in
  // seconds rather than the hours of TCP's own; the text is always UTF-8.
  const char* keys[] = {"application_name", "connect_timeout", "keepalives_idle", "keepalives_interval",
                        "keepalives_count", "tcp_user_timeout", "dbname", "client_encoding", nullptr};
  const char* values[] = {"kxshell", "10", "10", "5", "3", "30000", conninfo_.c_str(), "UTF8", nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  ++count;
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    FileStatus status = lost();
    disconnect();
    return status;
  }
  // libpq writes the server's notices on standard error, which is the screen: they are dropped.
  PQsetNoticeReceiver(conn_, [](void* session, const PGresult* r) { static_cast<PgSession*>(session)->heard(r); }, this);
  const char* encoding = PQparameterStatus(conn_, "server_encoding");
  if (!encoding || std::string(encoding) != "UTF8") {
    disconnect();
    return FileStatus::failure(kFileError, "The database's encoding is " + std::string(encoding ? encoding : "?") +
                                               ", not UTF8");
  }
  if (PQenterPipelineMode(conn_) != 1) {
    FileStatus status = lost();
    disconnect();
    return status;
  }
  return {};
}

void PgSession::disconnect() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
  names_.clear();
  pending_ = 0;
  farewell_.clear();
  txn = Txn::None;
  scopes = 0;
  spoiled.reset();
}

FileStatus PgSession::failureOf(const PGresult* r) const {
  if (r && PQresultStatus(r) == PGRES_PIPELINE_ABORTED) return FileStatus::failure(kFileError, "Statement not run");
  const std::string state = sqlState(r);
  if (isBusy(state)) return FileStatus::failure(kBusy, "Busy");
  // A unique key's refusal is error 40; a taken position (the primary key) is not one.
  const char* constraint = r ? PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME) : nullptr;
  const bool primary = constraint && std::string(constraint).find("_pkey") != std::string::npos;
  if (state == "23505" && !primary) return FileStatus::failure(kDuplicateKey, "Duplicate key value");
  if (state == "2200H") return FileStatus::failure(kFileError, "No record positions left");
  const char* text = r ? PQresultErrorMessage(r) : nullptr;
  std::string message = text && *text ? oneLine(text) : oneLine(conn_ ? PQerrorMessage(conn_) : "");
  // Drop libpq's "ERROR:" label: the halt says "Error:" already.
  if (message.rfind("ERROR: ", 0) == 0) message = message.substr(7);
  return FileStatus::failure(kFileError, message.empty() ? "The server did not answer" : message);
}

void PgSession::heard(const PGresult* r) {
  const char* severity = r ? PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED) : nullptr;
  const char* text = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (severity && text && *text && (std::string(severity) == "FATAL" || std::string(severity) == "PANIC"))
    farewell_ = oneLine(text);
}

bool PgSession::drainPending() {
  for (; pending_ > 0; --pending_) {
    // One command and its sync.
    Result r(PQgetResult(conn_));
    if (!r) return false;
    heard(r.get());
    while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    Result sync(PQgetResult(conn_));
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) return false;
  }
  return true;
}

void PgSession::endSnapshot() {
  if (txn == Txn::SnapshotWanted) txn = Txn::None;
  if (txn != Txn::Snapshot || !healthy()) return;
  // Sent now, so that the server lets go of the snapshot at once; its answer is read after the
  // next request is sent, so the end costs no wait of its own.
  txn = Txn::None;
  // Counted once queued, whether or not it got out: its answer comes in the pipeline's order.
  if (PQsendQueryParams(conn_, kCommit.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
      PQpipelineSync(conn_) == 1)
    ++pending_;
  (void)PQflush(conn_);
}

void PgSession::rollback(long& count) {
  if (!healthy()) return;
  if (PQtransactionStatus(conn_) == PQTRANS_IDLE) {
    txn = Txn::None;
    return;
  }
  std::vector<Result> results;
  (void)exchange({{&kRollback, false, {}}}, results, count);
  txn = Txn::None;
}

FileStatus PgSession::exchange(const std::vector<Request>& requests, std::vector<Result>& results, long& count) {
  results.clear();
  if (!healthy()) return lost();
  // The snapshot's COMMIT is still ahead in the pipeline: the requests go out behind it, and its
  // answer is read before theirs. Gone wrong on the way out, its answer may hold why.
  auto broken = [this] {
    (void)drainPending();
    return lost();
  };
  // What each result answers: a request, or the preparation of one (index -1 - request).
  std::vector<int> answers;
  std::vector<std::string> preparing;
  std::unordered_map<std::string, std::string> named;  // prepared in this round trip
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Request& q = requests[i];
    std::vector<const char*> values;
    for (const auto& p : q.params) values.push_back(p ? p->c_str() : nullptr);
    const int n = int(values.size());
    int sent = 0;
    if (q.prepared) {
      auto it = names_.find(*q.sql);
      std::string name;
      if (it != names_.end()) {
        name = it->second;
      } else if (auto there = named.find(*q.sql); there != named.end()) {
        name = there->second;
      } else {
        name = "kx" + std::to_string(++lastName_);
        if (PQsendPrepare(conn_, name.c_str(), q.sql->c_str(), n, nullptr) != 1) return broken();
        answers.push_back(-1 - int(i));
        preparing.push_back(name);
        named[*q.sql] = name;
      }
      sent = PQsendQueryPrepared(conn_, name.c_str(), n, values.data(), nullptr, nullptr, 0);
    } else {
      sent = PQsendQueryParams(conn_, q.sql->c_str(), n, nullptr, values.data(), nullptr, nullptr, 0);
    }
    if (sent != 1) return broken();
    answers.push_back(int(i));
  }
  if (PQpipelineSync(conn_) != 1 || PQflush(conn_) != 0) return broken();
  ++count;
  if (!drainPending()) return lost();

  results.resize(requests.size());
  FileStatus status;
  std::size_t prepared = 0;
  for (int a : answers) {
    Result r(PQgetResult(conn_));
    if (!r) return lost();
    heard(r.get());
    while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    if (a < 0) {
      const std::string& name = preparing[prepared++];
      if (succeeded(r.get())) names_[*requests[-1 - a].sql] = name;
      if (!succeeded(r.get()) && status.ok()) status = failureOf(r.get());
      continue;
    }
    if (!succeeded(r.get()) && status.ok()) status = failureOf(r.get());
    results[a] = std::move(r);
  }
  Result sync(PQgetResult(conn_));
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) return lost();
  return status;
}

// ---- The store

struct PgStore::Impl {
  Impl(FileDecl d, std::shared_ptr<PgSession> s) : decl(std::move(d)), session(std::move(s)) { buildSql(); }

  FileDecl decl;
  std::shared_ptr<PgSession> session;
  bool open = false;
  long count = 0;
  bool inScope = false;
  bool putSinceScope = false;
  std::vector<Request> puts;  // waiting to be sent, in a scope

  std::string table, memoTable, columns, rowWithMemo, byPosition, byPositionWithMemo, add, addWithMemo, change,
      changeMemo, changeNoMemo, remove, put, putMemo, setval, schemaCheck, lockRow;
  // The writes of a record as read: only while it is still so. By whether the memo is compared.
  struct IfAsRead {
    std::string change, changeMemo, changeNoMemo, remove;
  };
  IfAsRead ifAsRead[2];
  bool numbered = false;  // a key gives the next free value in place of a taken one
  std::vector<std::string> createSql;  // the tables, without the schema and its marker
  std::vector<std::string> keySql;     // CREATE INDEX of each key, also its comment
  struct KeyQueries {
    std::string fromStart, fromEnd, forward, backward, byValue;
    std::vector<std::string> prefixAfter, prefixUpTo;  // by the length of a key's prefix
  };
  std::vector<KeyQueries> keys;
  // A key's batches for some fields only, made on first use: by key and field set.
  std::map<std::pair<int, std::uint64_t>, KeyQueries> projections;

  void buildSql();
  // A key's batches on the select list `rows`, byValue aside.
  KeyQueries keyQueries(const KeyDecl& k, const std::string& rows) const;
  const KeyQueries& projection(int key, FieldSet fields);
  std::string column(int field) const { return lower(decl.fields[field].name); }
  std::string keyExpr(const KeyDecl& k, int j, const std::string& of) const;
  std::string paramExpr(const KeyDecl& k, int j, int mark) const;

  FileStatus notOpen() const { return FileStatus::failure(kFileError, "File not open"); }
  // One round trip; lock waits are tried again. A failure inside a transaction ends it.
  // `whole`: the requests are a whole transaction, BEGIN to COMMIT, that may be tried again.
  FileStatus run(std::vector<Request> requests, std::vector<Result>& results, bool whole = false);
  FileStatus read(const std::string& sql, std::vector<std::optional<std::string>> params, bool withMemo,
                  std::vector<Row>& rows);
  // The statements of one write, one transaction in one round trip; `result` is the last one's.
  FileStatus write(std::vector<Request> requests, Result& result);
  // Before a write that compares the record with the row as read: its row locked.
  Request lockRowAt(std::int64_t position) const { return {&lockRow, true, {std::to_string(position)}}; }
  FileStatus flushPuts();
  Row rowOf(const PGresult* r, int i, bool withMemo) const;
  // Tuple i of `r`, which holds the position and `fields`, into `row` in place: a row kept from an
  // earlier batch keeps its text's storage. The other fields are Null, the memo none.
  void fillRow(const PGresult* r, int i, FieldSet fields, Row& row) const;
  // Which of a key's queries reads from `from`, with its parameters; null when no row lies there.
  static const std::string* batchOf(const KeyQueries& q, Direction direction, const KeyBound& from, int limit,
                                    std::vector<std::optional<std::string>>& params);
  std::vector<std::optional<std::string>> fieldParams(const std::vector<Value>& fields) const;

  FileStatus checkSchema();
  FileStatus checked(const PGresult* r) const;
  FileStatus connectAndCheck();
};

void PgStore::Impl::buildSql() {
  const std::string s = std::string(kSchema) + ".";
  table = s + lower(decl.label);
  const std::string pos = "r.position";
  columns = pos;
  for (std::size_t i = 0; i < decl.fields.size(); ++i) columns += ", r." + column(int(i));
  const std::string rows = "SELECT " + columns + " FROM " + table + " r";
  rowWithMemo = rows;
  if (decl.memo) {
    memoTable = s + lower(decl.memo->name);
    rowWithMemo = "SELECT " + columns + ", m.memo FROM " + table + " r LEFT JOIN " + memoTable +
                  " m ON m.position = r.position";
  }
  byPosition = rows + " WHERE r.position = $1::bigint";
  byPositionWithMemo = rowWithMemo + " WHERE r.position = $1::bigint";

  auto typed = [&](int i, int mark) {
    const FieldType t = decl.fields[i].type;
    return "$" + std::to_string(mark) +
           (t == FieldType::Text ? "::text" : t == FieldType::Decimal ? "::integer" : "::double precision");
  };
  std::string cols, marks, sets;
  const int n = int(decl.fields.size());
  for (int i = 0; i < n; ++i) {
    cols += (i ? ", " : "") + column(i);
    marks += (i ? ", " : "") + typed(i, i + 1);
    sets += (i ? ", " : "") + column(i) + " = " + typed(i, i + 1);
  }
  const std::string m = "$" + std::to_string(n + 1), p = "$" + std::to_string(n + 1) + "::bigint";
  // An add gives back the record as stored. A numbered key's value, when taken, is the highest in
  // its range plus 1, worked out in the same statement; none left, nothing is added.
  std::string values = "VALUES (" + marks + ")", numbers;
  for (const KeyDecl& k : decl.keys) {
    if (!k.numbered || numbered) continue;
    numbered = true;
    const int f = k.fields[0];
    const std::string c = column(f), asked = typed(f, f + 1), lo = std::to_string(k.numbered->lowest),
                      hi = std::to_string(k.numbered->highest);
    numbers = "WITH n AS (SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM " + table + " WHERE " + c + " = " + asked +
              ") THEN " + asked + " ELSE (SELECT CASE WHEN h >= " + hi + " THEN NULL ELSE h + 1 END FROM (SELECT " +
              "coalesce(max(" + c + "), " + lo + " - 1) AS h FROM " + table + " WHERE " + c + " >= " + lo + " AND " + c +
              " <= " + hi + ") x) END AS v) ";
    std::string picked;
    for (int i = 0; i < n; ++i) picked += (i ? ", " : "") + (i == f ? std::string("n.v") : typed(i, i + 1));
    values = "SELECT " + picked + " FROM n WHERE n.v IS NOT NULL";
  }
  add = numbers + "INSERT INTO " + table + " (" + cols + ") " + values + " RETURNING position, " + cols;
  put = "INSERT INTO " + table + " (position, " + cols + ") OVERRIDING SYSTEM VALUE VALUES (" + p + ", " + marks + ")";
  const std::string updated = "WITH u AS (UPDATE " + table + " SET " + sets + " WHERE position = $" +
                              std::to_string(n + 1) + "::bigint RETURNING position)";
  change = updated + " SELECT count(*) FROM u";
  setval = "SELECT setval(pg_get_serial_sequence('" + table + "', 'position'), GREATEST((SELECT max(position) FROM " +
           table + "), pg_sequence_last_value(pg_get_serial_sequence('" + table + "', 'position'))))";
  const std::string deleted = "WITH d AS (DELETE FROM " + table + " WHERE position = $1::bigint RETURNING position)";
  remove = deleted + " SELECT count(*) FROM d";
  if (decl.memo) {
    const std::string insert = "INSERT INTO " + table + " (" + cols + ") " + values + " RETURNING position, " + cols;
    addWithMemo = (numbers.empty() ? "WITH " : numbers + ", ") + "r AS (" + insert + "), m AS (INSERT INTO " +
                  memoTable + " (position, memo) SELECT position, " + m + "::text FROM r) SELECT position, " + cols +
                  " FROM r";
    const std::string mc = "$" + std::to_string(n + 2) + "::text";
    changeMemo = updated + ", m AS (INSERT INTO " + memoTable + " (position, memo) SELECT position, " + mc +
                 " FROM u ON CONFLICT (position) DO UPDATE SET memo = EXCLUDED.memo) SELECT count(*) FROM u";
    changeNoMemo = updated + ", m AS (DELETE FROM " + memoTable +
                   " WHERE position IN (SELECT position FROM u)) SELECT count(*) FROM u";
    remove = deleted + ", m AS (DELETE FROM " + memoTable +
             " WHERE position IN (SELECT position FROM d)) SELECT count(*) FROM d";
    putMemo = "INSERT INTO " + memoTable + " (position, memo) VALUES ($1::bigint, $2::text)";
  }

  // A change or delete given the record as read compares it in two statements of one
  // transaction: the first locks the record's row, waiting for whoever holds it; the second
  // compares and writes, and being a statement of its own (READ COMMITTED) it sees whatever the
  // first waited for. In one statement the compare would see the row as it was before the wait:
  // PostgreSQL checks the row's own columns again after the wait, not a subquery on the memo.
  // Every writer of a record or its memo goes through that row (a change of the memo alone
  // rewrites the record too), so nothing committed can slip in between the compare and the write.
  lockRow = "SELECT 1 FROM " + table + " WHERE position = $1::bigint FOR UPDATE";
  // As read: every field (from parameter `from` on) and, where it was read, the memo. The count
  // of the records at the position, taken before the write, tells a record changed from one gone.
  auto asRead = [&](int from, bool withMemo, const std::string& position) {
    std::string c;
    for (int i = 0; i < n; ++i) c += " AND " + column(i) + " IS NOT DISTINCT FROM " + typed(i, from + i);
    if (withMemo && decl.memo)
      c += " AND coalesce((SELECT memo FROM " + memoTable + " WHERE position = " + position + "), '') = $" +
           std::to_string(from + n) + "::text";
    return c;
  };
  const std::string there = "(SELECT count(*) FROM " + table + " WHERE position = ";
  for (int withMemo = 0; withMemo < 2; ++withMemo) {
    IfAsRead& w = ifAsRead[withMemo];
    auto updatedIf = [&](int from) {
      return "WITH u AS (UPDATE " + table + " SET " + sets + " WHERE position = " + p + asRead(from, withMemo, p) +
             " RETURNING position)";
    };
    const std::string counts = " SELECT (SELECT count(*) FROM u), " + there + p + ")";
    w.change = updatedIf(n + 2) + counts;
    if (decl.memo) {
      w.changeMemo = updatedIf(n + 3) + ", m AS (INSERT INTO " + memoTable + " (position, memo) SELECT position, $" +
                     std::to_string(n + 2) + "::text FROM u ON CONFLICT (position) DO UPDATE SET memo = EXCLUDED.memo)" +
                     counts;
      w.changeNoMemo = updatedIf(n + 2) + ", m AS (DELETE FROM " + memoTable +
                       " WHERE position IN (SELECT position FROM u))" + counts;
    }
    w.remove = "WITH d AS (DELETE FROM " + table + " WHERE position = $1::bigint" + asRead(2, withMemo, "$1::bigint") +
               " RETURNING position)" +
               (decl.memo ? ", m AS (DELETE FROM " + memoTable + " WHERE position IN (SELECT position FROM d))" : "") +
               " SELECT (SELECT count(*) FROM d), " + there + "$1::bigint)";
  }

  // The stored schema. Key columns never hold NULL: a NULL compares with nothing and would fall
  // out of the order. Text compares by its bytes, as in the files.
  std::string create = "CREATE TABLE " + table + " (position integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
  for (int i = 0; i < n; ++i) {
    const FieldDecl& f = decl.fields[i];
    bool inKey = false;
    for (const KeyDecl& k : decl.keys) inKey = inKey || std::count(k.fields.begin(), k.fields.end(), i) > 0;
    const char* type = f.type == FieldType::Text      ? " text COLLATE \"C\""
                       : f.type == FieldType::Decimal ? " integer"
                                                      : " double precision";
    create += ", " + column(i) + type;
    if (inKey) create += " NOT NULL";
    create += f.type == FieldType::Text ? " DEFAULT ''" : " DEFAULT 0";
  }
  createSql.push_back(create + ")");
  if (decl.memo)
    createSql.push_back("CREATE TABLE " + memoTable + " (position integer PRIMARY KEY, memo text COLLATE \"C\")");

  for (const KeyDecl& k : decl.keys) {
    const int kn = int(k.fields.size());
    // A unique key needs no position to order equal values; every other key's index carries it,
    // so that equal values come in position order straight from the index.
    std::string list;
    for (int j = 0; j < kn; ++j) list += (j ? ", " : "") + keyExpr(k, j, "");
    if (!k.unique) list += ", position";
    keySql.push_back(std::string(k.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + lower(k.name) + " ON " +
                     table + " (" + list + ")");

    KeyQueries q = keyQueries(k, rows);
    std::string eq;
    for (int j = 0; j < kn; ++j) eq += (j ? " AND " : "") + keyExpr(k, j, "r.") + " = " + paramExpr(k, j, j + 1);
    q.byValue = rowWithMemo + " WHERE " + eq + " ORDER BY " + pos + " LIMIT 1";
    keys.push_back(std::move(q));
  }

  // What open checks, in one statement: the schema and its marker, the tables and the right to
  // read them, the columns, and each index with the comment that says which key it was built as.
  const std::string names =
      "('" + lower(decl.label) + "'" + (decl.memo ? ", '" + lower(decl.memo->name) + "'" : "") + ")";
  schemaCheck =
      "SELECT 'schema', coalesce(obj_description(n.oid, 'pg_namespace'), ''), "
      "has_schema_privilege(n.oid, 'USAGE')::text FROM pg_namespace n WHERE n.nspname = 'kxshell' "
      "UNION ALL SELECT 'table', c.relname, has_table_privilege(c.oid, 'SELECT')::text FROM pg_class c "
      "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'kxshell' AND c.relkind IN ('r', 'p') "
      "AND c.relname IN " + names +
      " UNION ALL SELECT 'column', a.attname, '' FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
      "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'kxshell' AND c.relname = '" +
      lower(decl.label) +
      "' AND a.attnum > 0 AND NOT a.attisdropped "
      "UNION ALL SELECT 'index', c.relname, coalesce(obj_description(c.oid, 'pg_class'), '') || '|' || "
      "(i.indisvalid AND i.indisready)::text FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
      "JOIN pg_class t ON t.oid = i.indrelid JOIN pg_namespace n ON n.oid = t.relnamespace "
      "WHERE n.nspname = 'kxshell' AND t.relname = '" + lower(decl.label) + "'";
}

PgStore::Impl::KeyQueries PgStore::Impl::keyQueries(const KeyDecl& k, const std::string& rows) const {
  const std::string pos = "r.position";
  const int kn = int(k.fields.size());
  auto order = [&](bool desc) {
    std::string o;
    for (int j = 0; j < kn; ++j) o += (j ? ", " : "") + keyExpr(k, j, "r.") + (desc ? " DESC" : "");
    if (!k.unique) o += std::string(", ") + pos + (desc ? " DESC" : "");
    return " ORDER BY " + o;
  };
  auto rowOf = [&](int upTo, bool params) {
    std::string o;
    for (int j = 0; j < upTo; ++j) o += (j ? ", " : "") + (params ? paramExpr(k, j, j + 1) : keyExpr(k, j, "r."));
    return upTo > 1 ? "(" + o + ")" : o;
  };
  std::string eq;
  for (int j = 0; j < kn; ++j) eq += (j ? " AND " : "") + keyExpr(k, j, "r.") + " = " + paramExpr(k, j, j + 1);
  const std::string bound = "$" + std::to_string(kn + 1) + "::bigint";
  const std::string limit = " LIMIT $" + std::to_string(kn + 2) + "::bigint";
  // A batch in one statement, in two parts as in the files: the same key value on the far side
  // of the position, then the key values beyond it. The outer limit stops the second part as
  // soon as the first has given enough.
  auto twoParts = [&](const char* posCmp, const char* posOrder, const char* keyCmp, bool desc) {
    return "(" + rows + " WHERE " + eq + " AND " + pos + " " + posCmp + " " + bound + " ORDER BY " + pos + posOrder +
           limit + ") UNION ALL (" + rows + " WHERE " + rowOf(kn, false) + " " + keyCmp + " " + rowOf(kn, true) +
           order(desc) + limit + ")" + limit;
  };
  KeyQueries q;
  q.fromStart = rows + order(false) + " LIMIT $1::bigint";
  q.fromEnd = rows + order(true) + " LIMIT $1::bigint";
  q.forward = twoParts(">=", "", ">", false);
  q.backward = twoParts("<=", " DESC", "<", true);
  // A bound whose field j lies above every value: the rows past (or up to) its first j fields.
  q.prefixAfter.resize(kn);
  q.prefixUpTo.resize(kn);
  for (int j = 1; j < kn; ++j) {
    const std::string lim = " LIMIT $" + std::to_string(j + 1) + "::bigint";
    q.prefixAfter[j] = rows + " WHERE " + rowOf(j, false) + " > " + rowOf(j, true) + order(false) + lim;
    q.prefixUpTo[j] = rows + " WHERE " + rowOf(j, false) + " <= " + rowOf(j, true) + order(true) + lim;
  }
  return q;
}

std::string PgStore::Impl::keyExpr(const KeyDecl& k, int j, const std::string& of) const {
  const int field = k.fields[j];
  const std::string c = of + column(field);
  // Only A-Z folded, as SQLite's NOCASE does: lower() of a text in the "C" collation folds ASCII
  // letters alone, and the result compares by its bytes.
  return k.noCase && decl.fields[field].type == FieldType::Text ? "lower(" + c + " COLLATE \"C\")" : c;
}

std::string PgStore::Impl::paramExpr(const KeyDecl& k, int j, int mark) const {
  const int field = k.fields[j];
  const FieldType t = decl.fields[field].type;
  const std::string m = "$" + std::to_string(mark);
  if (t == FieldType::Text) return k.noCase ? "lower(" + m + "::text COLLATE \"C\")" : m + "::text";
  return m + (t == FieldType::Decimal ? "::integer" : "::double precision");
}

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
      if (!s.spoiled) s.spoiled = status;
      return status;
    }
    s.rollback(count);
    if (status.code != kBusy) return status;
    // Someone holds a lock we need: wait on, unless told to give up.
    if (!keepWaiting(decl.fileName, waited)) return FileStatus::failure(kFileBusy, "Gave up waiting for another user of the file");
    if (snapshot) s.txn = PgSession::Txn::SnapshotWanted;
  }
}

void PgStore::Impl::fillRow(const PGresult* r, int i, FieldSet fields, Row& row) const {
  row.position = std::strtoll(PQgetvalue(r, i, 0), nullptr, 10);
  const int n = int(decl.fields.size());
  row.fields.resize(n);
  for (int f = 0, col = 1; f < n; ++f) {
    Value& v = row.fields[f];
    if (!fields.has(f) || PQgetisnull(r, i, col)) {
      col += fields.has(f);
      v.empty(Value::Kind::Null);
      continue;
    }
    const char* text = PQgetvalue(r, i, col);
    switch (decl.fields[f].type) {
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
    ++col;
  }
  row.memo.reset();
}

Row PgStore::Impl::rowOf(const PGresult* r, int i, bool withMemo) const {
  Row row;
  const int n = int(decl.fields.size());
  fillRow(r, i, FieldSet::first(n), row);
  if (withMemo) {
    row.memo = decl.memo && !PQgetisnull(r, i, n + 1) ? std::string(PQgetvalue(r, i, n + 1), PQgetlength(r, i, n + 1))
                                                      : std::string();
  }
  return row;
}

FileStatus PgStore::Impl::read(const std::string& sql, std::vector<std::optional<std::string>> params, bool withMemo,
                               std::vector<Row>& out) {
  if (FileStatus s = flushPuts(); !s.ok()) return s;
  std::vector<Result> results;
  FileStatus status = run({{&sql, true, std::move(params)}}, results);
  if (!status.ok()) return status;
  const PGresult* r = results.front().get();
  for (int i = 0, n = PQntuples(r); i < n; ++i) out.push_back(rowOf(r, i, withMemo));
  return status;
}

FileStatus PgStore::Impl::write(std::vector<Request> requests, Result& result) {
  if (!open) return notOpen();
  PgSession& s = *session;
  if (s.txn == PgSession::Txn::Writes && s.spoiled) return *s.spoiled;
  if (FileStatus st = flushPuts(); !st.ok()) return st;
  s.endSnapshot();
  // Outside a scope the statements and the sync after them are one transaction of their own.
  std::vector<Result> results;
  FileStatus status = run(std::move(requests), results);
  if (status.ok()) result = std::move(results.back());
  return status;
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
  FileStatus status = run({{&schemaCheck, true, {}}}, results);
  return status.ok() ? checked(results.front().get()) : status;
}

FileStatus PgStore::Impl::checked(const PGresult* r) const {
  bool haveSchema = false, haveTable = false, haveMemo = false;
  std::string marker, tableRight, schemaRight;
  std::set<std::string> cols;
  std::map<std::string, std::string> indexes;
  for (int i = 0, n = PQntuples(r); i < n; ++i) {
    const std::string what = PQgetvalue(r, i, 0), name = PQgetvalue(r, i, 1), more = PQgetvalue(r, i, 2);
    if (what == "schema") {
      haveSchema = true;
      marker = name;
      schemaRight = more;
    } else if (what == "table" && name == lower(decl.label)) {
      haveTable = true;
      tableRight = more;
    } else if (what == "table") {
      haveMemo = true;
    } else if (what == "column") {
      cols.insert(name);
    } else if (what == "index") {
      indexes[name] = more;
    }
  }
  if (!haveSchema) return FileStatus::failure(kFileNotFound, "No schema kxshell");
  if (marker != kMarker) return FileStatus::failure(kFileError, "Schema kxshell was not made by KX Shell");
  if (schemaRight != "true") return FileStatus::failure(kFileError, "permission denied for schema kxshell");
  // A memo table without its records is something, and not to be made over.
  if (!haveTable && haveMemo) return FileStatus::failure(kFileError, "relation " + table + " does not exist");
  if (!haveTable) return FileStatus::failure(kFileNotFound, "No table " + table);
  if (decl.memo && !haveMemo) return FileStatus::failure(kMemoMissing, "Memo table missing");
  if (tableRight != "true") return FileStatus::failure(kFileError, "permission denied for table " + lower(decl.label));
  for (const std::string& c : std::vector<std::string>{"position"})
    if (!cols.count(c)) return FileStatus::failure(kFileError, "column " + c + " of " + table + " does not exist");
  for (std::size_t i = 0; i < decl.fields.size(); ++i)
    if (!cols.count(column(int(i))))
      return FileStatus::failure(kFileError, "column " + column(int(i)) + " of " + table + " does not exist");
  for (std::size_t k = 0; k < decl.keys.size(); ++k) {
    auto it = indexes.find(lower(decl.keys[k].name));
    if (it == indexes.end() || it->second != keySql[k] + "|true")
      return FileStatus::failure(kKeysDamaged, "Keys must be rebuilt");
  }
  return {};
}

FileStatus PgStore::Impl::connectAndCheck() {
  PgSession& s = *session;
  if (!s.healthy()) {
    if (FileStatus st = s.connect(count); !st.ok()) return st;
    open = true;
    // Settings of the connection, in the round trip of the first check.
    static const std::string settings =
        "SELECT set_config('lock_timeout', '" + std::string(kLockTimeout) +
        "', false), set_config('max_parallel_workers_per_gather', '0', false), "
        // Every prepared statement here is an index range or a look-up by position whatever its
        // values: planned once and kept, not planned again each call, which at a million reports
        // cost as much as the read itself.
        "set_config('plan_cache_mode', 'force_generic_plan', false), "
        // What a write does after a lock wait rests on a new snapshot for each statement,
        // whatever the database's default says.
        "set_config('default_transaction_isolation', 'read committed', false)";
    std::vector<Result> results;
    if (FileStatus st = s.exchange({{&settings, false, {}}, {&schemaCheck, true, {}}}, results, count); !st.ok()) {
      s.disconnect();
      open = false;
      return st;
    }
    return checked(results.back().get());
  }
  open = true;
  return checkSchema();
}

// ---- PgStore

PgStore::PgStore(FileDecl decl, std::shared_ptr<PgSession> session)
    : impl_(std::make_unique<Impl>(std::move(decl), std::move(session))) {}
PgStore::~PgStore() = default;

bool PgStore::isOpen() const { return impl_->open && impl_->session->connected(); }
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
  if (status.code != kFileNotFound) {
    if (status.ok() || status.code == kKeysDamaged) return FileStatus::failure(kFileError, "File already exists");
    d.open = false;
    return status;
  }
  // One transaction, and one at a time: two KX Shells that start on an empty database at once
  // wait for each other here, and the second finds the tables made. A schema kxshell without the
  // marker, made meanwhile by someone else, stops it with nothing made.
  const std::string schema = kSchema, marker = std::string("'") + kMarker + "'";
  std::vector<std::string> sql = {
      kBegin, kCreatingTurn,
      "DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = '" + schema + "') THEN CREATE SCHEMA " +
          schema + "; COMMENT ON SCHEMA " + schema + " IS " + marker + "; END IF; END$$",
      "DO $$BEGIN IF obj_description('" + schema + "'::regnamespace, 'pg_namespace') IS DISTINCT FROM " + marker +
          " THEN RAISE EXCEPTION 'Schema kxshell was not made by KX Shell'; END IF; END$$"};
  for (const std::string& c : d.createSql)
    sql.push_back("CREATE TABLE IF NOT EXISTS" + c.substr(std::string("CREATE TABLE").size()));
  for (std::size_t k = 0; k < d.keySql.size(); ++k) {
    const std::string& def = d.keySql[k];
    const std::size_t at = def.find("INDEX ") + 6;
    sql.push_back(def.substr(0, at) + "IF NOT EXISTS " + def.substr(at));
    sql.push_back("COMMENT ON INDEX " + schema + "." + lower(d.decl.keys[k].name) + " IS '" + def + "'");
  }
  sql.push_back(kCommit);
  std::vector<Request> requests;
  for (const auto& q : sql) requests.push_back({&q, false, {}});
  std::vector<Result> results;
  status = d.run(requests, results, true);
  if (status.ok()) status = d.checkSchema();
  if (!status.ok()) d.open = false;
  return status;
}

FileStatus PgStore::buildKeys() {
  Impl& d = *impl_;
  if (!d.open) return d.notOpen();
  d.session->endSnapshot();
  std::vector<std::string> sql = {kBegin};
  for (std::size_t k = 0; k < d.keySql.size(); ++k) {
    const std::string name = std::string(kSchema) + "." + lower(d.decl.keys[k].name);
    sql.push_back("DROP INDEX IF EXISTS " + name);
    sql.push_back(d.keySql[k]);
    sql.push_back("COMMENT ON INDEX " + name + " IS '" + d.keySql[k] + "'");
  }
  sql.push_back(kCommit);
  std::vector<Request> requests;
  for (const auto& s : sql) requests.push_back({&s, false, {}});
  std::vector<Result> results;
  FileStatus status = d.run(requests, results, true);
  if (!status.ok()) return FileStatus::failure(kFileError, status.text);
  return {};
}

const std::string* PgStore::Impl::batchOf(const KeyQueries& q, Direction direction, const KeyBound& from, int limit,
                                          std::vector<std::optional<std::string>>& params) {
  const bool forward = direction == Direction::Forward;
  const std::string lim = std::to_string(limit);
  if (from.atStart()) {
    params.push_back(lim);
    return forward ? &q.fromStart : &q.fromEnd;
  }
  // A field above every value: no text the server can hold lies above all others, so the bound
  // is taken as the rows past (or up to) the fields before it.
  const auto above = std::find_if(from.values.begin(), from.values.end(),
                                  [](const Value& v) { return v.kind == Value::Kind::AboveAll; });
  if (above != from.values.end()) {
    const int j = int(above - from.values.begin());
    if (j == 0) {
      if (forward) return nullptr;
      params.push_back(lim);
      return &q.fromEnd;
    }
    for (int i = 0; i < j; ++i) params.push_back(param(from.values[i]));
    params.push_back(lim);
    return forward ? &q.prefixAfter[j] : &q.prefixUpTo[j];
  }
  for (const Value& v : from.values) params.push_back(param(v));
  std::int64_t bound = from.position;
  if (!from.inclusive) bound += forward ? 1 : -1;
  params.push_back(std::to_string(bound));
  params.push_back(lim);
  return forward ? &q.forward : &q.backward;
}

const PgStore::Impl::KeyQueries& PgStore::Impl::projection(int key, FieldSet fields) {
  auto [it, made] = projections.try_emplace({key, fields.bits()});
  if (made) {
    std::string select = "SELECT r.position";
    for (std::size_t i = 0; i < decl.fields.size(); ++i)
      if (fields.has(int(i))) select += ", r." + column(int(i));
    it->second = keyQueries(decl.keys[key], select + " FROM " + table + " r");
  }
  return it->second;
}

FileStatus PgStore::scan(int key, Direction direction, const KeyBound& from, int limit, std::vector<Row>& rows) {
  Impl& d = *impl_;
  std::vector<std::optional<std::string>> params;
  const std::string* sql = Impl::batchOf(d.keys[key], direction, from, limit, params);
  if (!sql) return {};
  return d.read(*sql, std::move(params), false, rows);
}

FileStatus PgStore::scanFields(int key, Direction direction, const KeyBound& from, int limit, FieldSet fields,
                               RowBatch& rows) {
  Impl& d = *impl_;
  // The key's own fields come with every row: the cursor's point is made of them.
  for (int f : d.decl.keys[key].fields) fields = fields.with(f);
  std::vector<std::optional<std::string>> params;
  const std::string* sql = Impl::batchOf(d.projection(key, fields), direction, from, limit, params);
  if (!sql) return {};
  if (FileStatus s = d.flushPuts(); !s.ok()) return s;
  std::vector<Result> results;
  FileStatus status = d.run({{sql, true, std::move(params)}}, results);
  if (!status.ok()) return status;
  const PGresult* r = results.front().get();
  for (int i = 0, n = PQntuples(r); i < n; ++i) d.fillRow(r, i, fields, rows.add());
  return status;
}

FileStatus PgStore::get(std::int64_t position, bool withMemo, std::optional<Row>& row) {
  Impl& d = *impl_;
  std::vector<Row> rows;
  row.reset();
  FileStatus s = d.read(withMemo ? d.byPositionWithMemo : d.byPosition, {std::to_string(position)}, withMemo, rows);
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
  FileStatus s = d.read(d.keys[key].byValue, std::move(params), true, rows);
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
    if (d.numbered) requests.push_back({&kNumberingTurn, true, {}});
    requests.push_back({memo ? &d.addWithMemo : &d.add, true, std::move(params)});
    Result r;
    FileStatus s = d.write(std::move(requests), r);
    // Only a program that adds without taking its turn can take the number meanwhile: count again.
    constexpr int kTries = 10;
    if (s.code == kDuplicateKey && d.numbered && tries < kTries) continue;
    if (!s.ok()) return s;
    if (PQntuples(r.get()) == 0) return FileStatus::failure(kDuplicateKey, "No free key value left");
    added = d.rowOf(r.get(), 0, false);
    // Positions are 32 bits wide in the program; the identity is too, and never cycles.
    if (added.position <= 0 || added.position > std::numeric_limits<std::int32_t>::max())
      return FileStatus::failure(kFileError, "No record positions left");
    return s;
  }
}

namespace {

// The answer of a write given the record as read: the records written, and those that were there.
FileStatus asReadOutcome(const PGresult* r, const FileStatus& s) {
  if (!s.ok()) return s;
  if (std::string(PQgetvalue(r, 0, 0)) != "0") return s;
  return std::string(PQgetvalue(r, 0, 1)) == "0" ? FileStatus::notFound()
                                                 : FileStatus::failure(kRecordChanged, "Record changed meanwhile");
}

}  // namespace

FileStatus PgStore::change(std::int64_t position, const RecordWrite& record, const Row* asRead) {
  Impl& d = *impl_;
  auto params = d.fieldParams(record.fields);
  params.push_back(std::to_string(position));
  const bool memoToo = asRead && asRead->memo.has_value();
  const Impl::IfAsRead* ifRead = asRead ? &d.ifAsRead[memoToo] : nullptr;
  const std::string* sql = ifRead ? &ifRead->change : &d.change;
  if (d.decl.memo && record.memo) {
    if (record.memo->empty()) {
      sql = ifRead ? &ifRead->changeNoMemo : &d.changeNoMemo;
    } else {
      sql = ifRead ? &ifRead->changeMemo : &d.changeMemo;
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
  requests.push_back({asRead ? &d.ifAsRead[memoToo].remove : &d.remove, true, std::move(params)});
  Result r;
  FileStatus s = d.write(std::move(requests), r);
  if (asRead) return asReadOutcome(r.get(), s);
  if (!s.ok()) return s;
  return std::string(PQgetvalue(r.get(), 0, 0)) == "0" ? FileStatus::notFound() : s;
}

FileStatus PgStore::beginWrites() {
  Impl& d = *impl_;
  if (!d.open) return d.notOpen();
  if (d.inScope) return FileStatus::failure(kFileError, "Writes begun already");
  PgSession& s = *d.session;
  if (s.scopes == 0) {
    s.endSnapshot();
    std::vector<Result> results;
    if (FileStatus st = d.run({{&kBegin, false, {}}}, results); !st.ok()) return st;
    s.txn = PgSession::Txn::Writes;
    s.spoiled.reset();
  }
  ++s.scopes;
  d.inScope = true;
  d.putSinceScope = false;
  return {};
}

FileStatus PgStore::endWrites(bool commit) {
  Impl& d = *impl_;
  if (!d.inScope) return FileStatus::failure(kFileError, "No writes begun");
  PgSession& s = *d.session;
  d.inScope = false;
  FileStatus status = d.flushPuts();
  if (status.ok() && commit && d.putSinceScope) {
    std::vector<Result> results;
    status = d.run({{&d.setval, true, {}}}, results);
  }
  if (!status.ok() && !s.spoiled) s.spoiled = status;
  if (!commit && !s.spoiled) s.spoiled = FileStatus::failure(kFileError, "Writes undone");
  if (--s.scopes > 0) return commit && s.spoiled ? *s.spoiled : FileStatus{};
  // The outermost scope ends the transaction.
  const std::optional<FileStatus> spoiled = s.spoiled;
  s.spoiled.reset();
  if (spoiled) {
    s.rollback(d.count);
    return commit ? *spoiled : FileStatus{};
  }
  s.txn = PgSession::Txn::None;
  std::vector<Result> results;
  return d.run({{&kCommit, false, {}}}, results);
}

FileStatus PgStore::put(const Row& row) {
  Impl& d = *impl_;
  if (!d.open) return d.notOpen();
  if (d.session->spoiled) return *d.session->spoiled;
  auto params = d.fieldParams(row.fields);
  params.push_back(std::to_string(row.position));
  d.puts.push_back({&d.put, true, std::move(params)});
  if (d.decl.memo && row.memo && !row.memo->empty())
    d.puts.push_back({&d.putMemo, true, {std::to_string(row.position), storableText(*row.memo)}});
  d.putSinceScope = true;
  // In a scope the rows go in batches; a failure among them spoils the scope all the same.
  if (d.inScope && d.puts.size() < kPutsAtOnce) return {};
  FileStatus s = d.flushPuts();
  if (s.ok() && !d.inScope) {
    std::vector<Result> results;
    s = d.run({{&d.setval, true, {}}}, results);
  }
  return s;
}

FileStatus PgStore::checkIntegrity(std::vector<std::string>& problems, std::vector<std::string>& notes) {
  Impl& d = *impl_;
  if (FileStatus s = d.flushPuts(); !s.ok()) return s;
  std::vector<Result> results;
  const std::string sequence = "pg_get_serial_sequence('" + d.table + "', 'position')";
  const std::string facts =
      "SELECT (SELECT count(*) FROM pg_extension WHERE extname = 'amcheck'), "
      "(SELECT max(position) FROM " + d.table + ") > coalesce(pg_sequence_last_value(" + sequence + "), 0), " +
      (d.decl.memo ? "(SELECT count(*) FROM " + d.memoTable + " m WHERE NOT EXISTS (SELECT 1 FROM " + d.table +
                         " r WHERE r.position = m.position))"
                   : std::string("0"));
  FileStatus s = d.run({{&facts, false, {}}}, results);
  if (!s.ok()) return s;
  const PGresult* r = results.front().get();
  const bool amcheck = std::string(PQgetvalue(r, 0, 0)) != "0";
  if (std::string(PQgetvalue(r, 0, 1)) == "t") problems.push_back("positions to be given out lie below those on file");
  if (const std::string orphans = PQgetvalue(r, 0, 2); orphans != "0")
    problems.push_back("memos without their record: " + orphans);
  if (!amcheck) {
    notes.push_back("the extension amcheck is not in this database: the indexes were not checked against their table"
                    " (CREATE EXTENSION amcheck, as a superuser, lets them be)");
    return {};
  }
  std::vector<std::string> checks;
  for (const KeyDecl& k : d.decl.keys)
    checks.push_back("SELECT bt_index_check('" + std::string(kSchema) + "." + lower(k.name) + "'::regclass, true)");
  for (std::size_t i = 0; i < checks.size(); ++i) {
    s = d.run({{&checks[i], false, {}}}, results);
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

// ---- Connection strings

std::string describeConninfo(const std::string& conninfo) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (err) PQfreemem(err);
  if (!opts) return "";
  std::string host, port, db;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (!o->val) continue;
    const std::string k = o->keyword;
    if (k == "host" || (k == "hostaddr" && host.empty())) host = o->val;
    if (k == "port") port = o->val;
    if (k == "dbname") db = o->val;
  }
  PQconninfoFree(opts);
  std::string out = "database " + (db.empty() ? std::string("(default)") : db);
  if (!host.empty()) out += " on " + host;
  if (!port.empty()) out += " port " + port;
  return out;
}

std::string checkConninfo(const std::string& conninfo) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  std::string message;
  if (!opts) {
    // libpq's own words may quote a piece of the string, which may be a password: say only of
    // which kind the fault is.
    const std::string text = err ? err : "";
    message = text.rfind("invalid connection option", 0) == 0 ? oneLine(text)
                                                             : "not a valid connection string or URI";
  }
  if (err) PQfreemem(err);
  if (opts) PQconninfoFree(opts);
  return message;
}

}  // namespace kx
