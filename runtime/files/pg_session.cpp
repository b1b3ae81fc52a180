#include "runtime/files/pg_session.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "runtime/files/busy_wait.h"
#include "runtime/files/pg_store.h"

namespace kx {

namespace {

long gSliceMs = 1000;

std::string sqlState(const PGresult* r) {
  const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  return s ? s : "";
}

// Lock waits and what a waiting transaction may meet: tried again, never a failure.
bool isBusy(const std::string& state) { return state == "55P03" || state == "40P01" || state == "40001"; }
// A statement timeout (the server's, set by an administrator) is one too where the statement only
// waits for a lock.
constexpr const char* kCancelled = "57014";
// What a pooler says when the server behind it went (connection exceptions, the server shut down):
// the connection is as good as lost.
bool isGone(const std::string& state) { return state.rfind("08", 0) == 0 || state.rfind("57P0", 0) == 0; }

std::string realText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// The lock slice asked for ($N), in milliseconds, shortened to half the server's statement_timeout
// where that is set: a lock wait then always ends as a lock wait, which is tried again, before the
// statement timeout would end it as a failure.
std::string sliceFor(const std::string& mark) {
  return "(SELECT CASE WHEN t > 0 THEN least(" + mark + "::bigint, greatest(t / 2, 1)) ELSE " + mark +
         "::bigint END FROM (SELECT (extract(epoch FROM current_setting('statement_timeout')::interval) * "
         "1000)::bigint AS t) x)";
}

// The first round trip of a connection asks whether it speaks to the backend itself (its process
// id is libpq's, $1) or to a pooler, and the settings are made for the session where it is the
// backend's own; behind a pooler they would stay with a server connection that others get next.
const std::string kProbe =
    "WITH s AS (SELECT pg_backend_pid() <> $1::integer AS pooled, " + sliceFor("$2") +
    " AS slice) SELECT s.pooled, s.slice, set_config('lock_timeout', s.slice || 'ms', s.pooled), "
    "set_config('max_parallel_workers_per_gather', '0', s.pooled), "
    // Every prepared statement here is an index range or a look-up by position
    // whatever its values: planned once and kept, not planned again each call,
    // which at a million reports cost as much as the read itself.
    "set_config('plan_cache_mode', 'force_generic_plan', s.pooled), "
    // What a write does after a lock wait rests on a new snapshot for each
    // statement, whatever the database's default says.
    "set_config('default_transaction_isolation', 'read committed', s.pooled) FROM s";
// Behind a pooler, and on a connection's first round trip: the settings of one transaction.
const std::string kLocalSettings = "SELECT set_config('lock_timeout', " + sliceFor("$1") +
                                   " || 'ms', true), set_config('max_parallel_workers_per_gather', '0', true)";

bool begins(const Request& q) { return q.sql->rfind("BEGIN", 0) == 0; }

}  // namespace

void setLockSliceMs(long ms) { gSliceMs = ms < 1 ? 1 : ms; }

const std::string kBeginSnapshot = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
const std::string kBegin = "BEGIN ISOLATION LEVEL READ COMMITTED";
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

namespace {

// Appends the character at s[i], one that is not plain ASCII (a NUL, or a byte from 0x80 on), as
// a text column takes it: a well-formed UTF-8 sequence as it stands, anything else as U+FFFD.
// Gives where the next character begins.
std::size_t appendStorable(std::string& out, const std::string& s, std::size_t i) {
  static const std::string kReplacement = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned char c = p[i];
  const std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  bool good = len > 0 && i + len <= n;
  for (std::size_t k = 1; good && k < len; ++k) good = (p[i + k] & 0xC0) == 0x80;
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
    return i + 1;
  }
  out.append(s, i, len);
  return i + len;
}

}  // namespace

std::string storableText(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x01 && c < 0x80) {
      out += char(c);
      ++i;
    } else {
      i = appendStorable(out, s, i);
    }
  }
  return out;
}

void copyText(std::string& out, const std::string& s) {
  // A load's every text goes through here: runs of plain ASCII are appended whole.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    std::size_t plain = i;
    while (plain < n && p[plain] >= 0x01 && p[plain] < 0x80 && p[plain] != '\\' && p[plain] != '\t' &&
           p[plain] != '\n' && p[plain] != '\r')
      ++plain;
    out.append(s, i, plain - i);
    i = plain;
    if (i == n) break;
    const unsigned char c = p[i];
    const char* escaped = c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
    if (escaped) {
      out += escaped;
      ++i;
    } else {
      i = appendStorable(out, s, i);
    }
  }
}

void copyField(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Integer: {
      char buf[24];
      const auto end = std::to_chars(buf, buf + sizeof buf, v.integer).ptr;
      out.append(buf, end);
      return;
    }
    case Value::Kind::Real: out += realText(v.real); return;
    case Value::Kind::Text:
    case Value::Kind::Blob: copyText(out, v.bytes); return;
    case Value::Kind::Null:
    case Value::Kind::AboveAll: break;
  }
  out += "\\N";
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

PgSession::PgSession(std::string conninfo) : conninfo_(std::move(conninfo)), sliceMs_(gSliceMs) {}

namespace {

// The user's string comes as the database name, expanded by libpq: what it says wins over the
// defaults before it, and nothing of it is parsed here. The defaults find a lost server in seconds
// rather than the hours of TCP's own; the text is always UTF-8.
PGconn* dial(const std::string& conninfo) {
  const char* keys[] = {"application_name",
                        "connect_timeout",
                        "keepalives_idle",
                        "keepalives_interval",
                        "keepalives_count",
                        "tcp_user_timeout",
                        "dbname",
                        "client_encoding",
                        nullptr};
  const char* values[] = {"kxshell", "10", "10", "5", "3", "30000", conninfo.c_str(), "UTF8", nullptr};
  return PQconnectdbParams(keys, values, 1);
}

}  // namespace

// A connection begun on a thread of its own: handed over once made, or closed there when nobody
// waits for it any more.
struct PgSession::Dialing {
  std::mutex m;
  std::condition_variable made;
  PGconn* conn = nullptr;
  bool done = false, abandoned = false;
};

void PgSession::startConnecting() {
  if (conn_ || dialing_) return;
  dialing_ = std::make_shared<Dialing>();
  std::thread([d = dialing_, conninfo = conninfo_] {
    PGconn* c = dial(conninfo);
    std::lock_guard<std::mutex> lock(d->m);
    if (d->abandoned) {
      PQfinish(c);
      return;
    }
    d->conn = c;
    d->done = true;
    d->made.notify_all();
  }).detach();
}

void PgSession::abandonDialing() {
  if (!dialing_) return;
  std::lock_guard<std::mutex> lock(dialing_->m);
  if (dialing_->done)
    PQfinish(dialing_->conn);
  else
    dialing_->abandoned = true;
  dialing_.reset();
}

FileStatus PgSession::connect(long& count) {
  dropConnection();
  if (dialing_) {
    // Begun earlier: its time went by while the program did other work.
    std::shared_ptr<Dialing> d = std::exchange(dialing_, nullptr);
    std::unique_lock<std::mutex> lock(d->m);
    d->made.wait(lock, [&] { return d->done; });
    conn_ = std::exchange(d->conn, nullptr);
  } else {
    conn_ = dial(conninfo_);
  }
  ++count;
  ++trips_;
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
  ++generation_;
  return {};
}

FileStatus PgSession::reconnect(const std::string& file, long& count) {
  const FileStatus why = lost();
  const auto start = std::chrono::steady_clock::now();
  auto waited = [&] {
    return long(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  // The first try at once (a backend ended by an administrator is replaced in a moment), then
  // further apart, up to a second: a server that restarts is back within a few.
  long next = 0, step = 50;
  for (;;) {
    if (waited() >= next) {
      if (connect(count).ok()) return {};
      next = waited() + step;
      step = std::min(step * 2, 1000L);
    }
    if (!keepWaitingForServer(file, waited())) return FileStatus::failure(kFileError, why.text);
    // The question may answer at once (no terminal to watch): no busy loop meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void PgSession::dropConnection() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
  names_.clear();
  pending_ = 0;
  farewell_.clear();
  txn = Txn::None;
  mode_ = Mode::Unknown;
  inTransaction_ = false;
  copying_.clear();
  listens_.clear();
  notified_.clear();
}

bool PgSession::notified(const std::string& channel) {
  if (!healthy() || PQconsumeInput(conn_) != 1) return false;
  // The answer to a snapshot's end comes before whatever was notified after it: read once it is
  // in, never waited for here.
  if (pending_ > 0 && !PQisBusy(conn_)) (void)drainPending();
  const int own = PQbackendPID(conn_);
  while (PGnotify* n = PQnotifies(conn_)) {
    if (n->be_pid != own) notified_.insert(n->relname);
    PQfreemem(n);
  }
  return notified_.erase(channel) > 0;
}

void PgSession::disconnect() {
  abandonDialing();
  dropConnection();
  scope.reset();
}

FileStatus PgSession::lost() const {
  if (!conn_) return FileStatus::failure(kFileError, farewell_.empty() ? "Not connected to the server" : farewell_);
  return FileStatus::failure(kFileError, !farewell_.empty() && !healthy() ? farewell_ : oneLine(PQerrorMessage(conn_)));
}

FileStatus PgSession::failureOf(const PGresult* r, bool waitsForLock) const {
  if (r && PQresultStatus(r) == PGRES_PIPELINE_ABORTED) return FileStatus::failure(kFileError, "Statement not run");
  const std::string state = sqlState(r);
  if (isBusy(state) || (state == kCancelled && waitsForLock)) return FileStatus::failure(kBusy, "Busy");
  // A unique key's refusal is error 40; a taken position (the primary key) is not one.
  const char* constraint = r ? PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME) : nullptr;
  const bool primary = constraint && std::string(constraint).find("_pkey") != std::string::npos;
  if (state == "23505" && !primary) return FileStatus::failure(kDuplicateKey, "Duplicate key value");
  const bool taken = state == "23505";
  if (state == "2200H") return FileStatus::failure(kFileError, "No record positions left");
  const char* text = r ? PQresultErrorMessage(r) : nullptr;
  std::string message = text && *text ? oneLine(text) : oneLine(conn_ ? PQerrorMessage(conn_) : "");
  // Drop libpq's "ERROR:" label: the halt says "Error:" already.
  if (message.rfind("ERROR: ", 0) == 0) message = message.substr(7);
  // No grant for the write, or a server that takes no writes (a standby, a read-only default).
  const bool readOnly = state == "42501" || state == "25006";
  return FileStatus::failure(taken      ? kPositionTaken
                             : readOnly ? kReadOnly
                                        : kFileError,
                             message.empty() ? "The server did not answer" : message);
}

void PgSession::heard(const PGresult* r) {
  const char* severity = r ? PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED) : nullptr;
  const char* text = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (severity && text && *text && (std::string(severity) == "FATAL" || std::string(severity) == "PANIC"))
    farewell_ = oneLine(text);
}

bool PgSession::awaitAnswer() {
  // Silence this long is not a slow statement (a lock wait ends within its slice): the user is
  // told, and may give up, while the answer is still awaited.
  constexpr long kSilenceMs = 3000;
  while (PQisBusy(conn_)) {
    pollfd fd{PQsocket(conn_), POLLIN, 0};
    (void)::poll(&fd, 1, 100);
    if (PQconsumeInput(conn_) != 1) return true;  // broken: PQgetResult says so
    const long waited =
        long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent_).count());
    if (waited >= kSilenceMs && !waitingFor.empty() && !keepWaitingForServer(waitingFor, waited)) {
      givenUp_ = true;
      return false;
    }
  }
  return true;
}

bool PgSession::drainPending() {
  for (; pending_ > 0; --pending_) {
    // One command and its sync.
    if (!awaitAnswer()) return false;
    Result r(PQgetResult(conn_));
    if (!r) return false;
    heard(r.get());
    while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    if (!awaitAnswer()) return false;
    Result sync(PQgetResult(conn_));
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) return false;
  }
  return true;
}

void PgSession::endSnapshot() {
  settleCopy();
  if (txn == Txn::SnapshotWanted) txn = Txn::None;
  if (txn != Txn::Snapshot || !healthy()) return;
  // Sent now, so that the server lets go of the snapshot at once; its answer is read after the
  // next request is sent, so the end costs no wait of its own.
  txn = Txn::None;
  inTransaction_ = false;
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
  refused_ = false;
  settleCopy();
  if (!healthy()) return FileStatus::failure(kLost, lost().text);
  // Lost on the way: the connection is dropped, its words kept, and the caller makes it again.
  auto gone = [this] {
    FileStatus status = FileStatus::failure(kLost, lost().text);
    farewell_ = status.text;
    dropConnection();
    farewell_ = status.text;
    return status;
  };
  // The snapshot's COMMIT is still ahead in the pipeline: the requests go out behind it, and its
  // answer is read before theirs. Gone wrong on the way out, its answer may hold why.
  auto broken = [&] {
    (void)drainPending();
    return gone();
  };

  // What goes out: the requests, and where the connection needs them the settings of the
  // transaction, in a transaction of its own behind a pooler (which hands out a server connection
  // a transaction at a time, whatever its defaults). `of`: the request each answers, -1 ours.
  const bool probing = mode_ == Mode::Unknown;
  std::vector<const Request*> out;
  std::vector<int> of;
  const Request settings{&kLocalSettings, false, {std::to_string(gSliceMs)}};
  const Request begin{&kBegin, false, {}}, commit{&kCommit, false, {}};
  auto send = [&](const Request& q, int answers) {
    out.push_back(&q);
    of.push_back(answers);
  };
  const bool own = mode_ != Mode::Direct && !inTransaction_ && !requests.empty();
  const bool wrap = own && !begins(requests.front());
  if (wrap) {
    send(begin, -1);
    send(settings, -1);
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    send(requests[i], int(i));
    if (own && !wrap && i == 0) send(settings, -1);
  }
  if (wrap) send(commit, -1);

  if (probing) {
    const std::string pid = std::to_string(PQbackendPID(conn_)), slice = std::to_string(gSliceMs);
    const char* values[] = {pid.c_str(), slice.c_str()};
    if (PQsendQueryParams(conn_, kProbe.c_str(), 2, nullptr, values, nullptr, nullptr, 0) != 1 ||
        PQpipelineSync(conn_) != 1)
      return broken();
  }
  // What each result answers: a statement sent (its place in `out`), or the preparation of one
  // (-1 - its place).
  std::vector<int> answers;
  std::vector<std::string> preparing;
  std::unordered_map<std::string, std::string> named;  // prepared in this round trip
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Request& q = *out[i];
    std::vector<const char*> values;
    for (const auto& p : q.params) values.push_back(p ? p->c_str() : nullptr);
    const int n = int(values.size());
    int sent = 0;
    // Behind a pooler no statement is kept: the next transaction may go to another connection.
    if (q.prepared && mode_ == Mode::Direct) {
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
  ++trips_;
  sent_ = std::chrono::steady_clock::now();
  givenUp_ = false;
  // Given up while the answer is awaited: the connection goes, and nothing more is tried. What the
  // network has not delivered yet is thrown away (a reset, not a close), or it would reach the
  // server once the network is back, and be done after the program gave it up.
  auto abandoned = [this] {
    FileStatus status = FileStatus::failure(kFileError, "The server did not answer");
    const linger reset{1, 0};
    (void)::setsockopt(PQsocket(conn_), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    dropConnection();
    farewell_ = status.text;
    return status;
  };
  if (!drainPending()) return givenUp_ ? abandoned() : gone();

  if (probing) {
    if (!awaitAnswer()) return abandoned();
    Result r(PQgetResult(conn_));
    if (!r) return gone();
    heard(r.get());
    while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    if (!awaitAnswer()) return abandoned();
    Result sync(PQgetResult(conn_));
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) return gone();
    if (!succeeded(r.get())) {
      // The settings refused (a server before 12): nothing of the requests is known to be done.
      FileStatus status = failureOf(r.get(), false);
      while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
      dropConnection();
      return status;
    }
    mode_ = std::string(PQgetvalue(r.get(), 0, 0)) == "t" ? Mode::Pooled : Mode::Direct;
    sliceMs_ = std::strtol(PQgetvalue(r.get(), 0, 1), nullptr, 10);
  }

  results.resize(requests.size());
  FileStatus status;
  bool lostHere = false;
  std::size_t prepared = 0;
  for (int a : answers) {
    if (!awaitAnswer()) return abandoned();
    Result r(PQgetResult(conn_));
    if (!r) return gone();
    heard(r.get());
    while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    const Request& q = *out[a < 0 ? -1 - a : a];
    if (!succeeded(r.get()) && PQresultStatus(r.get()) != PGRES_PIPELINE_ABORTED) refused_ = true;
    if (!succeeded(r.get()) && isGone(sqlState(r.get()))) lostHere = true;
    if (a < 0) {
      const std::string& name = preparing[prepared++];
      if (succeeded(r.get())) names_[*q.sql] = name;
      if (!succeeded(r.get()) && status.ok()) status = failureOf(r.get(), false);
      continue;
    }
    if (!succeeded(r.get()) && status.ok()) status = failureOf(r.get(), q.waitsForLock);
    if (of[a] >= 0) results[of[a]] = std::move(r);
  }
  if (!awaitAnswer()) return abandoned();
  Result sync(PQgetResult(conn_));
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) return gone();
  if (lostHere || !healthy()) return gone();
  const PGTransactionStatusType t = PQtransactionStatus(conn_);
  inTransaction_ = t == PQTRANS_INTRANS || t == PQTRANS_INERROR;
  return status;
}

FileStatus PgSession::copyRows(const std::string& copy, const std::string& rows, long& count) {
  if (copying_ != copy) {
    if (FileStatus s = endCopy(); !s.ok()) return s;
    if (!healthy()) return lost();
    // COPY is not spoken in pipeline mode: the pipeline is emptied (a snapshot's end may still be
    // on its way) and left, and taken up again when the COPY ends.
    if (!drainPending() || PQexitPipelineMode(conn_) != 1) return lost();
    ++count;
    ++trips_;
    Result started(PQexec(conn_, copy.c_str()));
    if (!started || PQresultStatus(started.get()) != PGRES_COPY_IN) {
      FileStatus status = failureOf(started.get(), true);
      while (PGresult* more = PQgetResult(conn_)) PQclear(more);
      if (PQenterPipelineMode(conn_) != 1) return lost();
      return status;
    }
    copying_ = copy;
  }
  // Blocks only while the server is behind by more than the socket holds.
  if (!rows.empty() && PQputCopyData(conn_, rows.data(), int(rows.size())) != 1) return lost();
  return {};
}

FileStatus PgSession::endCopy() {
  if (copying_.empty()) return {};
  copying_.clear();
  if (PQputCopyEnd(conn_, nullptr) != 1) return lost();
  FileStatus status;
  Result done(PQgetResult(conn_));
  if (!succeeded(done.get())) status = failureOf(done.get(), true);
  while (PGresult* more = PQgetResult(conn_)) PQclear(more);
  if (PQenterPipelineMode(conn_) != 1) return lost();
  return status;
}

void PgSession::settleCopy() {
  if (copying_.empty()) return;
  FileStatus status = endCopy();
  if (status.code == kBusy) status = FileStatus::failure(kFileError, "Lock wait given up in a transaction");
  scope.spoil(status);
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

void hidePasswordIn(char* text) {
  const std::size_t n = std::strlen(text);
  const std::string_view t(text, n);
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < n; ++i) text[i] = '*';
  };
  const bool uri = t.find("://") != std::string_view::npos;
  // A URI's user:password@host.
  if (const std::size_t scheme = t.find("://"); scheme != std::string_view::npos) {
    const std::size_t start = scheme + 3;
    const std::size_t end = std::min(t.find_first_of("/?", start), n);
    const std::size_t at = t.rfind('@', end);
    if (at != std::string_view::npos && at >= start) {
      const std::size_t colon = t.find(':', start);
      if (colon != std::string_view::npos && colon < at) blank(colon + 1, at);
    }
  }
  // password=VALUE, as a setting (quoted or not) or as a URI's parameter.
  for (std::size_t p = t.find("password"); p != std::string_view::npos; p = t.find("password", p + 1)) {
    const char before = p == 0 ? ' ' : t[p - 1];
    if (!std::isspace(static_cast<unsigned char>(before)) && before != '?' && before != '&' && before != '=') continue;
    std::size_t i = p + 8;
    while (i < n && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    if (i >= n || t[i] != '=') continue;
    ++i;
    while (i < n && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    const std::size_t from = i;
    if (i < n && t[i] == '\'') {
      for (++i; i < n && t[i] != '\''; ++i)
        if (t[i] == '\\') ++i;
      blank(from + 1, i);
    } else {
      for (; i < n && !std::isspace(static_cast<unsigned char>(t[i])) && !(uri && t[i] == '&'); ++i)
        if (t[i] == '\\') ++i;
      blank(from, i);
    }
  }
}

std::string conninfoWithoutPassword(const std::string& conninfo) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (err) PQfreemem(err);
  if (!opts) return conninfo;
  bool had = false;
  std::string out;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (!o->val) continue;
    if (std::string(o->keyword) == "password") {
      had = true;
      continue;
    }
    std::string quoted;
    for (const char* c = o->val; *c; ++c) {
      if (*c == '\'' || *c == '\\') quoted += '\\';
      quoted += *c;
    }
    out += (out.empty() ? "" : " ") + std::string(o->keyword) + "='" + quoted + "'";
  }
  PQconninfoFree(opts);
  return had ? out : conninfo;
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
