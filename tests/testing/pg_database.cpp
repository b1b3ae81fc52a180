#include "tests/testing/pg_database.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "data/reports.h"
#include "data/rozodi.h"

namespace kx::testing {

namespace {

std::string serverDir() {
  const char* dir = std::getenv("KX_TEST_PG_DIR");
  return dir && *dir ? dir : KX_TEST_PG_DIR;
}

std::string serverConninfo() {
  std::ifstream in(serverDir() + "/conninfo");
  std::string line;
  std::getline(in, line);
  return line;
}

// Runs one statement on a connection; returns the SQLSTATE of a failure ("" on success), and the
// first value.
std::string runOn(PGconn* c, const std::string& sql, std::string* value, std::string* message) {
  if (PQstatus(c) != CONNECTION_OK) {
    if (message) *message = PQerrorMessage(c);
    return "08000";
  }
  std::string state;
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType t = PQresultStatus(r);
  if (t != PGRES_COMMAND_OK && t != PGRES_TUPLES_OK) {
    const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    state = s ? s : "XX000";
    if (message) *message = PQresultErrorMessage(r);
  } else if (value) {
    *value = PQntuples(r) == 0 ? "" : PQgetisnull(r, 0, 0) ? "NULL" : PQgetvalue(r, 0, 0);
  }
  PQclear(r);
  return state;
}

PGconn* connect(const std::string& conninfo) {
  PGconn* c = PQconnectdb(conninfo.c_str());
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

PgDatabase::PgDatabase() : server_(serverConninfo()) {
  static std::atomic<int> made{0};
  name_ = "kxtest_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
  conninfo_ = server_ + " dbname=" + name_;
  std::string message;
  if (server_.empty())
    ADD_FAILURE() << "no test server in " << serverDir() << ": scripts/pg-test-server start " << serverDir();
  else if (!run(server_, "CREATE DATABASE " + name_, nullptr, &message).empty())
    ADD_FAILURE() << "CREATE DATABASE " << name_ << ": " << message;
}

PgDatabase::~PgDatabase() {
  if (!server_.empty()) run(server_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
}

void PgDatabase::exec(const std::string& sql) { PgClient(conninfo_).exec(sql); }

std::string PgDatabase::one(const std::string& sql) { return PgClient(conninfo_).one(sql); }

std::string PgDatabase::tryExec(const std::string& sql) { return run(conninfo_, sql); }

FilesOnServer::FilesOnServer() {
  REPORTS.close();
  ROZODI.close();
  keepDataFilesOn(db_.conninfo());
}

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

std::string PgClient::one(const std::string& sql) {
  std::string value, message;
  if (!runOn(conn_, sql, &value, &message).empty()) ADD_FAILURE() << sql << ": " << message;
  return value;
}

bool PgClient::someoneWaits(const std::string& lockType) {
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
