#pragma once
#include <string>

struct pg_conn;

// A database of its own on the tests' PostgreSQL server (scripts/pg-test-server, started by ctest
// before the tests that need it; by hand: scripts/pg-test-server start with the directory this
// build names, or KX_TEST_PG_DIR), so that tests run side by side: made empty for one test and
// dropped after it.
namespace kx::testing {

class PgDatabase {
 public:
  PgDatabase();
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

// REPORTS and ROZODI on a database of their own for a test's life: closed, and kept there from
// their next open, and back on the files afterwards.
class FilesOnServer {
 public:
  FilesOnServer();
  ~FilesOnServer();
  PgDatabase& database() { return db_; }

 private:
  PgDatabase db_;
};

}  // namespace kx::testing
