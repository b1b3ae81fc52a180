#include "runtime/files/pg_session.h"

#include <cmath>
#include <cstdio>

#include "runtime/files/pg_store.h"

namespace kx {

namespace {

// A statement waits for a lock this long (kLockTimeoutMs), then gives up and is tried again.
constexpr const char* kLockTimeout = "1s";

std::string sqlState(const PGresult* r) {
  const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  return s ? s : "";
}

// Lock waits and what a waiting transaction may meet: tried again, never a failure.
bool isBusy(const std::string& state) { return state == "55P03" || state == "40P01" || state == "40001"; }

std::string realText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

const std::string kBeginSnapshot = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
const std::string kBegin = "BEGIN";
const std::string kCommit = "COMMIT";
const std::string kRollback = "ROLLBACK";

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

bool succeeded(const PGresult* r) {
  const ExecStatusType t = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  return t == PGRES_COMMAND_OK || t == PGRES_TUPLES_OK;
}

std::shared_ptr<PgSession> pgSession(std::string conninfo) { return std::make_shared<PgSession>(std::move(conninfo)); }

FileStatus PgSession::connect(long& count) {
  disconnect();
  // The user's string comes as the database name, expanded by libpq: what it says wins over the
  // defaults before it, and nothing of it is parsed here. The defaults find a lost server in
  // seconds rather than the hours of TCP's own; the text is always UTF-8.
  const char* keys[] = {"application_name",
                        "connect_timeout",
                        "keepalives_idle",
                        "keepalives_interval",
                        "keepalives_count",
                        "tcp_user_timeout",
                        "dbname",
                        "client_encoding",
                        nullptr};
  const char* values[] = {"kxshell", "10", "10", "5", "3", "30000", conninfo_.c_str(), "UTF8", nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  ++count;
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    FileStatus status = lost();
    disconnect();
    return status;
  }
  // libpq writes the server's notices on standard error, which is the screen: they are dropped.
  PQsetNoticeReceiver(
      conn_, [](void* session, const PGresult* r) { static_cast<PgSession*>(session)->heard(r); }, this);
  const char* encoding = PQparameterStatus(conn_, "server_encoding");
  if (!encoding || std::string(encoding) != "UTF8") {
    disconnect();
    return FileStatus::failure(kFileError,
                               "The database's encoding is " + std::string(encoding ? encoding : "?") + ", not UTF8");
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
  scope.reset();
}

const std::string& PgSession::settings() {
  static const std::string text = "SELECT set_config('lock_timeout', '" + std::string(kLockTimeout) +
                                  "', false), set_config('max_parallel_workers_per_gather', '0', false), "
                                  // Every prepared statement here is an index range or a look-up by position whatever
                                  // its values: planned once and kept, not planned again each call, which at a million
                                  // reports cost as much as the read itself.
                                  "set_config('plan_cache_mode', 'force_generic_plan', false), "
                                  // What a write does after a lock wait rests on a new snapshot for each statement,
                                  // whatever the database's default says.
                                  "set_config('default_transaction_isolation', 'read committed', false)";
  return text;
}

FileStatus PgSession::lost() const {
  if (!conn_) return FileStatus::failure(kFileError, "Not connected to the server");
  return FileStatus::failure(kFileError, !farewell_.empty() && !healthy() ? farewell_ : oneLine(PQerrorMessage(conn_)));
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

// ---- Connection strings

std::string PgSession::shown() const { return describeConninfo(conninfo_); }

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
    message = text.rfind("invalid connection option", 0) == 0 ? oneLine(text) : "not a valid connection string or URI";
  }
  if (err) PQfreemem(err);
  if (opts) PQconninfoFree(opts);
  return message;
}

}  // namespace kx
