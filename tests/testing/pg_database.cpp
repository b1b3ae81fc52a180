#include "tests/testing/pg_database.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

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

// Runs one statement; returns the SQLSTATE of a failure ("" on success), and the first value.
std::string run(const std::string& conninfo, const std::string& sql, std::string* value = nullptr,
                std::string* message = nullptr) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  std::string state;
  if (PQstatus(c) != CONNECTION_OK) {
    state = "08000";
    if (message) *message = PQerrorMessage(c);
  } else {
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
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
  }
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

void PgDatabase::exec(const std::string& sql) {
  std::string message;
  if (!run(conninfo_, sql, nullptr, &message).empty()) ADD_FAILURE() << sql << ": " << message;
}

std::string PgDatabase::one(const std::string& sql) {
  std::string value, message;
  if (!run(conninfo_, sql, &value, &message).empty()) ADD_FAILURE() << sql << ": " << message;
  return value;
}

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

}  // namespace kx::testing
