/*
 * Connects tests to a PostgreSQL test server. A test gets a database of its own, dropped again at
 * the end, and can point the data files at it or open separate clients to act as other users.
 * Failures on the way are mostly recorded as test failures, not thrown, so a test runs on after
 * them. For lost connections a proxy thread sits between client and server, passes the traffic on,
 * and can drop one request or one answer on demand.
 */
#include "tests/testing/pg_database.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "data/reports.h"
#include "data/rozodi.h"

namespace kx::testing {

namespace {

// The environment variable wins when it is set and not empty; otherwise the directory compiled in
// under the same name is used.
std::string serverDir() {
  const char* dir = std::getenv("KX_TEST_PG_DIR");
  return dir && *dir ? dir : KX_TEST_PG_DIR;
}

// Where the tests reach the server: through the tests' pooler where one is given (the server tests
// run once more so), else straight.
std::string clientConninfo(const std::string& server) {
  const char* pooler = std::getenv("KX_TEST_PG_POOLER");
  if (!pooler || !*pooler) return server;
  std::ifstream in(std::string(pooler) + "/conninfo");
  std::string line;
  std::getline(in, line);
  // A conninfo file that is missing or starts with an empty line falls back to the direct
  // connection.
  return line.empty() ? server : line;
}

// A file that cannot be read gives an empty string, which the PgDatabase constructor reports as no
// server.
std::string serverConninfo(const std::string& dir) {
  std::ifstream in(dir + "/conninfo");
  std::string line;
  std::getline(in, line);
  return line;
}

// Runs one statement on a connection; returns the SQLSTATE of a failure ("" on success), and the
// first value.
std::string runOn(PGconn* c, const std::string& sql, std::string* value, std::string* message) {
  if (PQstatus(c) != CONNECTION_OK) {
    if (message) *message = PQerrorMessage(c);
    // Without a connection there is no result to take a state from, so the general code for
    // connection errors is returned.
    return "08000";
  }
  std::string state;
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType t = PQresultStatus(r);
  if (t != PGRES_COMMAND_OK && t != PGRES_TUPLES_OK) {
    const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    // A failure that libpq raises itself, such as a connection lost during the statement, carries
    // no SQLSTATE. It still needs a code, because an empty state means success to the callers.
    state = s ? s : "XX000";
    if (message) *message = PQresultErrorMessage(r);
  } else if (value) {
    *value = PQntuples(r) == 0 ? "" : PQgetisnull(r, 0, 0) ? "NULL" : PQgetvalue(r, 0, 0);
  }
  // The message and the value point into the result, so both are copied into strings before this
  // frees it.
  PQclear(r);
  return state;
}

PGconn* connect(const std::string& conninfo) {
  // libpq returns a connection object even when connecting failed: the status has to be checked,
  // and PQfinish is due either way.
  PGconn* c = PQconnectdb(conninfo.c_str());
  // Drops the server's notices, which libpq would otherwise print to stderr.
  PQsetNoticeProcessor(
      c, [](void*, const char*) {}, nullptr);
  return c;
}

// The same on a connection of its own.
std::string run(const std::string& conninfo, const std::string& sql, std::string* value = nullptr,
                std::string* message = nullptr) {
  PGconn* c = connect(conninfo);
  std::string state = runOn(c, sql, value, message);
  PQfinish(c);
  return state;
}

}  // namespace

bool throughPooler() {
  const char* pooler = std::getenv("KX_TEST_PG_POOLER");
  return pooler && *pooler;
}

PgDatabase::PgDatabase(const std::string& dir) : server_(serverConninfo(dir.empty() ? serverDir() : dir)) {
  static std::atomic<int> made{0};
  // The process id keeps test programs running side by side apart, the counter the databases
  // within one: the second database of process 4321 is kxtest_4321_2.
  name_ = "kxtest_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
  // A server directory given by the caller is reached directly, never through the pooler.
  conninfo_ = (dir.empty() ? clientConninfo(server_) : server_) + " dbname=" + name_;
  std::string message;
  // Checked before connecting, because libpq fills an empty conninfo with its defaults and might
  // reach some other server.
  if (server_.empty())
    ADD_FAILURE() << "no test server in " << serverDir() << ": scripts/pg-test-server start " << serverDir();
  else if (!run(server_, "CREATE DATABASE " + name_, nullptr, &message).empty())
    ADD_FAILURE() << "CREATE DATABASE " << name_ << ": " << message;
}

PgDatabase::~PgDatabase() {
  // FORCE ends sessions still connected to the database, which would otherwise make the drop fail.
  // IF EXISTS covers a database that was never created.
  if (!server_.empty()) run(server_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
}

// Each call has a connection of its own, so a SET, a temporary table or an open transaction does
// not last to the next call. A PgClient keeps its session between statements.
void PgDatabase::exec(const std::string& sql) { PgClient(conninfo_).exec(sql); }

std::string PgDatabase::one(const std::string& sql) { return PgClient(conninfo_).one(sql); }

// Returns the SQLSTATE and leaves the test unmarked, for statements that are expected to fail.
std::string PgDatabase::tryExec(const std::string& sql) { return run(conninfo_, sql); }

// Runs on the server's own conninfo, outside the test's database and past the pooler.
void PgDatabase::admin(const std::string& sql) { PgClient(server_).exec(sql); }

FilesOnServer::FilesOnServer(const std::string& serverDir) : db_(serverDir) {
  // Both files are closed before the switch, so neither stays open on the place used before.
  REPORTS.close();
  ROZODI.close();
  keepDataFilesOn(db_.conninfo());
}

// This body runs before db_ is destroyed, so the files are closed before their database is
// dropped.
FilesOnServer::~FilesOnServer() {
  REPORTS.close();
  ROZODI.close();
  keepDataFilesOn("");
}

PgClient::PgClient(const std::string& conninfo) : conn_(connect(conninfo)) {
  if (PQstatus(conn_) != CONNECTION_OK) ADD_FAILURE() << PQerrorMessage(conn_);
}

PgClient::~PgClient() { PQfinish(conn_); }

void PgClient::exec(const std::string& sql) {
  std::string message;
  if (!runOn(conn_, sql, nullptr, &message).empty()) ADD_FAILURE() << sql << ": " << message;
}

// No rows give an empty string and an SQL NULL gives the text NULL. A failed statement marks the
// test and also returns an empty string.
std::string PgClient::one(const std::string& sql) {
  std::string value, message;
  if (!runOn(conn_, sql, &value, &message).empty()) ADD_FAILURE() << sql << ": " << message;
  return value;
}

// Lets a test go on once another client is really blocked, instead of sleeping for a guessed time.
// It asks every 2 ms and gives up after 10 seconds with a test failure.
bool PgClient::someoneWaits(const std::string& lockType) {
  // Counts only lock requests not yet granted, from other sessions in the same database, so tests
  // running on other databases do not disturb it.
  const std::string sql =
      "SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE NOT l.granted "
      "AND a.datname = current_database() AND a.pid <> pg_backend_pid()" +
      (lockType.empty() ? std::string() : " AND l.locktype = '" + lockType + "'");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (one(sql) == "0") {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no client waited for a lock" << (lockType.empty() ? "" : " of kind " + lockType);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kx::testing

namespace kx::testing {

// ---- A server of the test's own

PrivateServer::PrivateServer() {
  // Short, for the socket's path, and where the server's user may enter.
  char name[] = "/tmp/kxpg-own-XXXXXX";
  if (!::mkdtemp(name)) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  dir_ = name;
  command("start");
}

PrivateServer::~PrivateServer() { command("stop"); }

void PrivateServer::command(const std::string& what) {
  // The change to the root directory makes the script independent of the test's current directory.
  // Only standard output is discarded, so the script's errors still show.
  const std::string line = "cd / && bash '" KX_SCRIPTS_DIR "/pg-test-server' " + what + " '" + dir_ + "' >/dev/null";
  // The test's own script with the test's own directory: nothing from outside goes into the line.
  const int status = std::system(line.c_str());  // NOLINT(cert-env33-c)
  if (status != 0) ADD_FAILURE() << "pg-test-server " << what << " failed";
}

// ---- The go-between

namespace {

// Reads a conninfo as words split at blanks: "host=/a port=1 host=/b" gives /b for host. The
// equals sign is part of the comparison, so hostaddr is not taken for host. A missing key gives an
// empty string.
std::string valueOf(const std::string& conninfo, const std::string& key) {
  // The last one wins, as in libpq; the tests' strings hold no quoted values.
  std::string value;
  std::istringstream in(conninfo);
  for (std::string word; in >> word;)
    if (word.rfind(key + "=", 0) == 0) value = word.substr(key.size() + 1);
  return value;
}

// The complete messages at the start of `buffer` (a type byte and a length that counts itself),
// with whether one of them is the end of a round trip (ReadyForQuery); what is left incomplete
// stays.
bool takeMessages(std::string& buffer, std::size_t& complete) {
  // Reading by messages works from the first byte because libpq does not negotiate encryption on a
  // Unix socket; a one-byte reply to that would not fit this format.
  bool ready = false;
  complete = 0;
  // Five bytes are the type and the length, the least needed to know a message's size.
  while (buffer.size() - complete >= 5) {
    const auto* p = reinterpret_cast<const unsigned char*>(buffer.data() + complete);
    const std::size_t length = (std::size_t(p[1]) << 24) | (std::size_t(p[2]) << 16) | (std::size_t(p[3]) << 8) | p[4];
    // The length leaves out the type byte, hence the 1. ReadyForQuery has length 5 and takes 6
    // bytes; with 9 bytes in the buffer, complete becomes 6 and 3 bytes wait for more data.
    if (buffer.size() - complete < 1 + length) break;
    ready = ready || p[0] == 'Z';
    complete += 1 + length;
  }
  return ready;
}

bool sendAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // A send may take only part of the data, so the loop goes on from there. MSG_NOSIGNAL turns a
    // closed peer into an error return; the signal would otherwise end the test program.
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= std::size_t(w);
  }
  return true;
}

}  // namespace

PgProxy::PgProxy(const std::string& conninfo) {
  // libpq forms a socket's name from the host directory and the port in this way. The proxy's own
  // socket follows the same pattern, so clients need only another host and port.
  serverSocket_ = valueOf(conninfo, "host") + "/.s.PGSQL." + valueOf(conninfo, "port");
  char name[] = "/tmp/kxproxy-XXXXXX";
  if (!::mkdtemp(name)) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  dir_ = name;
  ::chmod(dir_.c_str(), 0755);
  listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  const std::string path = dir_ + "/.s.PGSQL.5432";
  std::snprintf(at.sun_path, sizeof at.sun_path, "%s", path.c_str());
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener_, 16) != 0)
    ADD_FAILURE() << "proxy socket: " << std::strerror(errno);
  ::chmod(path.c_str(), 0777);
  if (::pipe(wake_) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
  // Started last, since the thread uses the listener, the pipe and the server's socket path at
  // once.
  thread_ = std::thread([this] { serve(); });
}

PgProxy::~PgProxy() {
  (void)!::write(wake_[1], "x", 1);
  // The byte in the pipe wakes the poll and ends the loop. Waiting for the thread comes before
  // closing the descriptors, which it may still be using.
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  std::filesystem::remove_all(dir_);
}

// The added host and port come last and so override those already in the string.
std::string PgProxy::through(const std::string& conninfo) const { return conninfo + " host=" + dir_ + " port=5432"; }

// One thread serves all connections. In each round it polls, takes at most one new client, moves
// data for the pairs it polled, then removes the closed ones.
void PgProxy::serve() {
  struct Pair {
    int client, server;
    std::string fromServer;  // what the server sent that is not yet a complete message
  };
  std::vector<Pair> pairs;
  auto closePair = [](Pair& p) {
    ::close(p.client);
    ::close(p.server);
    // The -1 marks the pair as closed for the checks in the rest of the round and for the removal
    // at its end.
    p.client = p.server = -1;
  };
  for (;;) {
    // Rebuilt each round because the pairs change. Entry 0 is the wake pipe and 1 the listener;
    // pair i has its client at 2 + 2i and its server at 3 + 2i.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const Pair& p : pairs) {
      fds.push_back({p.client, POLLIN, 0});
      fds.push_back({p.server, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    // A pair accepted below has no entry in this round's poll list, so the data loop stops at the
    // old count.
    const std::size_t polled = pairs.size();
    if (fds[1].revents & POLLIN) {
      const int client = ::accept(listener_, nullptr, nullptr);
      const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un at{};
      at.sun_family = AF_UNIX;
      std::snprintf(at.sun_path, sizeof at.sun_path, "%s", serverSocket_.c_str());
      if (client >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
        pairs.push_back({client, server, {}});
      } else {
        if (client >= 0) ::close(client);
        ::close(server);
      }
    }
    for (std::size_t i = 0; i < polled; ++i) {
      Pair& p = pairs[i];
      char buf[65536];
      if (p.client >= 0 && fds[2 + 2 * i].revents) {
        const ssize_t n = ::recv(p.client, buf, sizeof buf, 0);
        // Set afresh for each read, because a failed exchange overwrites it. A successful one
        // resets lose_, so only one read is dropped.
        Lose asked = Lose::Request;
        // The request lost as asked, or the connection gone either way.
        const bool dropped = n > 0 && lose_.compare_exchange_strong(asked, Lose::Nothing);
        // A dropped request never reaches the server, and the client sees its connection close.
        if (dropped || n <= 0 || !sendAll(p.server, buf, std::size_t(n))) closePair(p);
      }
      // Tested again because the client's side may just have closed this pair.
      if (p.client >= 0 && fds[3 + 2 * i].revents) {
        const ssize_t n = ::recv(p.server, buf, sizeof buf, 0);
        if (n <= 0) {
          closePair(p);
          continue;
        }
        p.fromServer.append(buf, std::size_t(n));
        std::size_t complete = 0;
        const bool ready = takeMessages(p.fromServer, complete);
        // Here the server has already received the request and may have carried it out, but the
        // client never gets the answer.
        if (lose_ == Lose::Answer) {
          // Swallowed up to the end of the round trip, then both ends go.
          p.fromServer.erase(0, complete);
          Lose asked = Lose::Answer;
          if (ready && lose_.compare_exchange_strong(asked, Lose::Nothing)) closePair(p);
          continue;
        }
        // Only whole messages are passed on; an incomplete tail stays in fromServer until the rest
        // arrives.
        if (!sendAll(p.client, p.fromServer.data(), complete)) closePair(p);
        p.fromServer.erase(0, complete);
      }
    }
    // Left until after the loop, since removing a pair earlier would shift the others away from
    // their poll entries.
    std::erase_if(pairs, [](const Pair& p) { return p.client < 0; });
  }
  for (Pair& p : pairs) closePair(p);
}

}  // namespace kx::testing
