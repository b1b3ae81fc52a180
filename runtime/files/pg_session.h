#pragma once
#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/files/record_store.h"
#include "runtime/files/write_scope.h"

// The server's side of the PostgreSQL store: one connection in pipeline mode that one or more
// PgStores speak through, a round trip at a time, and values into and out of its statements in
// text form. Only the server's store (pg_store.cpp) speaks to it.
namespace kx {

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

// A statement that waits this long for a lock gives up and is tried again, so that a long wait
// never ends in a failure and can be given up between the tries (busy_wait.h).
inline constexpr long kLockTimeoutMs = 1000;
// Within the server's store only: a lock wait that ran out, to be tried again.
inline constexpr int kBusy = -1;

extern const std::string kBeginSnapshot, kBegin, kCommit, kRollback;

// A server's text on one line: libpq ends its messages with a line feed and indents hints.
std::string oneLine(const std::string& text);
// Valid UTF-8 without NUL, as a text column takes it: a NUL or a broken sequence becomes U+FFFD,
// which reads back as '?' like any character outside the code page.
std::string storableText(const std::string& s);
// A value as a parameter in text form; none for NULL (and for a value above all, which no
// parameter can be).
std::optional<std::string> param(const Value& v);
bool succeeded(const PGresult* r);

class PgSession {
 public:
  explicit PgSession(std::string conninfo) : conninfo_(std::move(conninfo)) {}
  ~PgSession() { disconnect(); }
  PgSession(const PgSession&) = delete;
  PgSession& operator=(const PgSession&) = delete;

  bool connected() const { return conn_ != nullptr; }
  // The database, host and port, for messages (describeConninfo): never a password.
  std::string shown() const;
  bool healthy() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }
  // Connects afresh (one round trip, counted), in pipeline mode; fails unless the database is
  // UTF-8.
  FileStatus connect(long& count);
  void disconnect();
  // The settings every connection takes, sent with the first request after connecting: the lock
  // timeout of the busy wait, plans kept, READ COMMITTED.
  static const std::string& settings();

  // Sends the requests and a sync, each prepared on its first use in the same round trip, and
  // waits once for all of their results, and for the answer of a snapshot's end sent before them.
  // A request that fails leaves the ones after it unrun; the status is the first failure, with
  // the server's text (kBusy for a lock wait that ran out).
  FileStatus exchange(const std::vector<Request>& requests, std::vector<Result>& results, long& count);

  // The read snapshot, begun with the next read and ended without waiting.
  enum class Txn { None, SnapshotWanted, Snapshot, Writes };
  Txn txn = Txn::None;
  void endSnapshot();
  // Back to no transaction after a failure inside one: one more round trip, on failures only.
  void rollback(long& count);

  // The scopes of writes of the stores on this connection, one transaction: the last to end
  // commits it.
  WriteScope scope;

  // The server's own words where it said why it ended the connection ("terminating connection due
  // to administrator command" when it stops), else libpq's.
  FileStatus lost() const;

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

}  // namespace kx
