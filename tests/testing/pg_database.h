#pragma once
#include <atomic>
#include <string>
#include <thread>

struct pg_conn;

// A database of its own on the tests' PostgreSQL server (scripts/pg-test-server, started by ctest
// before the tests that need it; by hand: scripts/pg-test-server start with the directory this
// build names, or KX_TEST_PG_DIR), so that tests run side by side: made empty for one test and
// dropped after it.
namespace kx::testing {

class PgDatabase {
 public:
  // On the tests' server, or on the server of `serverDir` (a PrivateServer's).
  explicit PgDatabase(const std::string& serverDir = "");
  ~PgDatabase();
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;

  // The connection string of this database.
  const std::string& conninfo() const { return conninfo_; }
  const std::string& name() const { return name_; }
  // Runs SQL on it as another client would; a failure fails the test.
  void exec(const std::string& sql);
  // The first column of the first row as text ("NULL" for NULL, "" when there is no row).
  std::string one(const std::string& sql);
  // libpq's SQLSTATE of the statement ("" when it worked), for a statement that may be refused.
  std::string tryExec(const std::string& sql);
  // Runs SQL on the server's own database, straight, as its administrator.
  void admin(const std::string& sql);

 private:
  std::string server_;  // the server's own database
  std::string name_, conninfo_;
};

// A client of a test's database on one connection of its own, kept for its life: to hold a
// transaction (and its locks) open across steps, and to see who waits for a lock.
class PgClient {
 public:
  explicit PgClient(const std::string& conninfo);
  ~PgClient();
  PgClient(const PgClient&) = delete;
  PgClient& operator=(const PgClient&) = delete;

  // As PgDatabase's, on this connection.
  void exec(const std::string& sql);
  std::string one(const std::string& sql);
  // Waits until some other client of the database waits for a lock, of the kind given where one
  // is ("advisory", "transactionid"). False, the test failed, when none does within 10 s.
  bool someoneWaits(const std::string& lockType = "");

 private:
  pg_conn* conn_ = nullptr;
};

// Whether the tests reach the server through the tests' pooler (KX_TEST_PG_POOLER).
bool throughPooler();

// A server of the test's own (scripts/pg-test-server in a directory of its own), for a test that
// stops or restarts it under a KX Shell: the tests' shared server is never stopped.
class PrivateServer {
 public:
  PrivateServer();
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;
  const std::string& dir() const { return dir_; }
  // As an administrator does it: pg_ctl restart -m fast; stopped; started again.
  void restart() { command("restart"); }
  void down() { command("down"); }
  void up() { command("start"); }

 private:
  void command(const std::string& what);
  std::string dir_;
};

// A go-between for the connections to a server, on a socket of its own, that can lose what goes
// over it as a network does: the server's next answer to a round trip, after the server has done
// it (a COMMIT whose answer is lost), or the client's next request, before the server sees it.
// Either way both connections are closed then; the next connection goes through as usual.
class PgProxy {
 public:
  // In front of the server that `conninfo` leads to (its host=, a socket directory, and port=).
  explicit PgProxy(const std::string& conninfo);
  ~PgProxy();
  PgProxy(const PgProxy&) = delete;
  PgProxy& operator=(const PgProxy&) = delete;
  // `conninfo`, through the proxy.
  std::string through(const std::string& conninfo) const;
  void loseNextAnswer() { lose_ = Lose::Answer; }
  void loseNextRequest() { lose_ = Lose::Request; }
  // Whether what was to be lost has been.
  bool lost() const { return lose_ == Lose::Nothing; }

 private:
  enum class Lose { Nothing, Answer, Request };
  void serve();
  std::string dir_, serverSocket_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<Lose> lose_{Lose::Nothing};
  std::thread thread_;
};

// REPORTS and ROZODI on a database of their own for a test's life: closed, and kept there from
// their next open, and back on the files afterwards.
class FilesOnServer {
 public:
  // On the tests' server, or on the server of `serverDir`.
  explicit FilesOnServer(const std::string& serverDir = "");
  ~FilesOnServer();
  PgDatabase& database() { return db_; }

 private:
  PgDatabase db_;
};

}  // namespace kx::testing
