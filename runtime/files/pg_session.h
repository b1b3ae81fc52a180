#pragma once
#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/files/record_store.h"
#include "runtime/files/write_scope.h"

// The server's side of the PostgreSQL store: one connection in pipeline mode that one or more
// PgStores speak through, a round trip at a time, and values into and out of its statements in
// text form. Only the server's store (pg_store.cpp) speaks to it.
namespace kx {

class PgStore;

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// One statement of a round trip: its text, whether it is kept prepared (the reads and writes are;
// transaction control is not), and its parameters. `waitsForLock`: the statement is there to wait
// for a lock, so that a statement timeout that ends it ended a lock wait.
struct Request {
  const std::string* sql;
  bool prepared;
  std::vector<std::optional<std::string>> params;
  bool waitsForLock = false;
};

// Within the server's store only: a lock wait that ran out, to be tried again; the connection
// lost in the round trip, whose requests may or may not have been carried out.
inline constexpr int kBusy = -1;
inline constexpr int kLost = -2;
// A position that is taken already (a primary key's refusal): a copy's fault, or the position an
// add had taken for itself, given meanwhile to a copy's row.
inline constexpr int kPositionTaken = -3;

extern const std::string kBeginSnapshot, kBegin, kCommit, kRollback;

// A server's text on one line: libpq ends its messages with a line feed and indents hints.
std::string oneLine(const std::string& text);
// Valid UTF-8 without NUL, as a text column takes it: a NUL or a broken sequence becomes U+FFFD,
// which reads back as '?' like any character outside the code page.
std::string storableText(const std::string& s);
// A value as a parameter in text form; none for NULL (and for a value above all, which no
// parameter can be).
std::optional<std::string> param(const Value& v);
// What param(v) gives, appended in COPY's text form: \N for none, and the backslash, tab and line
// ends that would part the row escaped. copyText is a text's storableText so appended.
void copyField(std::string& out, const Value& v);
void copyText(std::string& out, const std::string& s);
bool succeeded(const PGresult* r);

// A connection to the server, kept by the store: lost, it is made again inside the server wait
// of busy_wait.h, and the stores carry on. Direct to the server or through a pooler that hands
// each transaction to any of its server connections (PgBouncer in transaction mode), told apart
// on the first round trip by the backend's process id: behind a pooler nothing outlives a
// transaction (no statement kept prepared, every setting made again in each transaction).
class PgSession {
 public:
  explicit PgSession(std::string conninfo);
  ~PgSession() { disconnect(); }
  PgSession(const PgSession&) = delete;
  PgSession& operator=(const PgSession&) = delete;

  bool connected() const { return conn_ != nullptr; }
  // The database, host and port, for messages (describeConninfo): never a password.
  std::string shown() const;
  bool healthy() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }
  // Connects afresh (one round trip, counted), in pipeline mode; fails unless the database is
  // UTF-8. A connection begun by startConnecting() is the one it takes, once made.
  FileStatus connect(long& count);
  // Begins the connection on a thread of its own, so that the server starts its side while the
  // program starts its own; nothing else is touched there.
  void startConnecting();
  // After a connection that worked was lost: connects again and again, asking the server wait
  // between the tries (busy_wait.h) for `file`, until it works. Given up, the failure holds the
  // words of why the connection went.
  FileStatus reconnect(const std::string& file, long& count);
  // Whether a connection was ever made: only then is a lost one made again.
  bool everConnected() const { return generation_ > 0; }
  // Connections made so far: one that changes has lost whatever the server kept for the last
  // one (a LISTEN, say).
  long generation() const { return generation_; }
  // Round trips made so far, by any store on this connection.
  long trips() const { return trips_; }
  // Behind a pooler: known after the first round trip of a connection.
  bool pooled() const { return mode_ == Mode::Pooled; }
  void disconnect();

  // Sends the requests and a sync, each prepared on its first use in the same round trip, and
  // waits once for all of their results, and for the answer of a snapshot's end sent before them.
  // A request that fails leaves the ones after it unrun; the status is the first failure, with
  // the server's text (kBusy for a lock wait that ran out, kLost for a connection lost on the
  // way: then refusedBeforeLoss() says whether the server refused one of them first, so that
  // none was carried out).
  FileStatus exchange(const std::vector<Request>& requests, std::vector<Result>& results, long& count);
  bool refusedBeforeLoss() const { return refused_; }
  // The data file that the next exchanges are for, named by the server wait while an answer is
  // long in coming; "" for none asked (a key rebuild takes its time).
  std::string waitingFor;

  // Sends `rows` (COPY's text form, whole lines) to the server's bulk path with `copy` (COPY ...
  // FROM STDIN), in the transaction that is open, and leaves the COPY open for more: the server
  // takes each piece in while the next is made. A COPY of another text ends the one under way
  // first (a round trip, out of pipeline mode and back), as does any other use of the connection.
  // A failure is the server's text, as exchange's; the server's own refusal of the rows may come
  // only with endCopy.
  FileStatus copyRows(const std::string& copy, const std::string& rows, long& count);
  // Ends the COPY under way, if any, and waits for its outcome.
  FileStatus endCopy();

  // The read snapshot, begun with the next read and ended without waiting.
  enum class Txn { None, SnapshotWanted, Snapshot, Writes };
  Txn txn = Txn::None;
  void endSnapshot();
  // Back to no transaction after a failure inside one: one more round trip, on failures only.
  void rollback(long& count);

  // The scopes of writes of the stores on this connection, one transaction: the last to end
  // commits it.
  WriteScope scope;
  // The id of the scope's transaction on the server, for a COMMIT whose answer is lost.
  std::string scopeTransaction;

  // Notifications (LISTEN and NOTIFY): the channels this connection listens on, from the LISTEN's
  // round trip on, until the connection goes.
  bool listens(const std::string& channel) const { return listens_.count(channel) > 0; }
  void listening(const std::string& channel) { listens_.insert(channel); }
  // Whether another connection notified `channel` since the last ask: what has come in is read
  // without a round trip, and the notifications of this connection's own writes do not count.
  // False when the connection broke (healthy() then says so).
  bool notified(const std::string& channel);

  // The stores that speak through this connection, so that the first of them to open checks the
  // others too, in its one round trip (PgStore::open).
  std::vector<PgStore*> stores;

  // The server's own words where it said why it ended the connection ("terminating connection due
  // to administrator command" when it stops), else libpq's.
  FileStatus lost() const;
  // How long a statement waits for a lock before it is undone and sent again: the slice of
  // setLockSliceMs (pg_store.h), shorter where the server's statement_timeout would end the
  // wait first. Known after the first round trip.
  long lockSliceMs() const { return sliceMs_; }

 private:
  enum class Mode { Unknown, Direct, Pooled };
  struct Dialing;
  std::shared_ptr<Dialing> dialing_;
  // A connection begun and not taken is closed when it is made.
  void abandonDialing();
  // The connection goes; the scope of writes stays for its stores to end.
  void dropConnection();
  bool drainPending();
  // Before anything else is sent: the COPY under way ended, its failure spoiling the scope of
  // writes it belonged to.
  void settleCopy();
  // Until the next result is in: false when it never came and the server wait was given up.
  bool awaitAnswer();
  std::chrono::steady_clock::time_point sent_;
  bool givenUp_ = false;
  // Keeps the text of a FATAL, which ends the connection: it comes as the answer to a request, or
  // to the notice receiver when nothing was asked (libpq's way with a message out of turn).
  void heard(const PGresult* r);
  FileStatus failureOf(const PGresult* r, bool waitsForLock) const;

  std::string conninfo_;
  PGconn* conn_ = nullptr;
  std::unordered_map<std::string, std::string> names_;  // prepared statements: text -> name
  int pending_ = 0;  // syncs sent and not yet read: the snapshot's end, read behind the next request
  long lastName_ = 0;
  std::string farewell_;
  Mode mode_ = Mode::Unknown;
  long generation_ = 0;
  long trips_ = 0;
  long sliceMs_;
  bool inTransaction_ = false;  // a BEGIN of ours is open on the server
  std::string copying_;         // the COPY under way, out of pipeline mode: "" for none
  bool refused_ = false;
  std::set<std::string> listens_, notified_;
};

}  // namespace kx
