/*
 * Builds the table of record stores once, each entry a set of plain function pointers that callers
 * use without knowing which store is behind them. SQLite is found by its folder. The two server
 * stores are found by a connection string made from an environment variable and the number of
 * reports. In each entry the store is chosen first and the catalogue opened after, so the two
 * calls must keep that order.
 */
#include "bench/stores.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "bench/send_list.h"
#include "data/reports.h"
#include "runtime/files/data_file.h"

namespace kx::bench {

namespace {

std::string reportsFile(const std::string& dir) { return (std::filesystem::path(dir) / REPORTS.name()).string(); }

int sqliteDepth(const std::string& dir, int) {
  sqlite3* db = nullptr;
  int depth = 0;
  if (sqlite3_open_v2(reportsFile(dir).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // dbstat names each page by its path from the root: "/", "/000/", "/000/01f/" ...
    sqlite3_stmt* s = nullptr;
    // Taking the slashes out and comparing lengths counts them: "/" gives 1, "/000/01f/" gives 3,
    // which is the number of levels. Overflow pages hang off a cell and are no level of their own.
    const char* sql =
        "SELECT max(length(path) - length(replace(path, '/', ''))) FROM dbstat "
        "WHERE name = 'BY_DESCR' AND pagetype <> 'overflow'";
    // With no matching page max() still returns a row, holding NULL, which reads as 0. A failed
    // prepare also leaves 0.
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      depth = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
  }
  // Closed outside the test because a failed open can still hand back a handle.
  sqlite3_close_v2(db);
  return depth;
}

// The database of a catalogue on bench/run's server, which loads it there under this name;
// reached straight, or through bench/run's pooler in front of that server.
std::string databaseBy(const char* variable, int reports) {
  const char* server = std::getenv(variable);
  if (server == nullptr)
    throw std::runtime_error(std::string(variable) + " is not set: run the benchmarks through bench/run");
  return std::string(server) + " dbname=kxbench_" + std::to_string(reports);
}
std::string database(int reports) { return databaseBy("KX_BENCH_DATABASE", reports); }
std::string pooledDatabase(int reports) { return databaseBy("KX_BENCH_POOLER", reports); }

// bt_metap gives the root's level, the leaves being 0 (pageinspect, which bench/run adds).
int pgDepth(const std::string&, int reports) {
  PGconn* c = PQconnectdb(database(reports).c_str());
  PGresult* r = PQexec(c, "SELECT level + 1 FROM bt_metap('kxshell.by_descr')");
  // A failed connection or query ends up here too and gives 0. A root that is itself a leaf has
  // level 0 and so depth 1, as in sqliteDepth.
  const int depth = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? std::atoi(PQgetvalue(r, 0, 0)) : 0;
  PQclear(r);
  PQfinish(c);
  return depth;
}

std::vector<Store> all() {
  std::vector<Store> s = {
      {"sqlite",
       [](const std::string& dir, int) {
         keepDataFilesOn("");
         openCatalogue(dir);
       },
       [](const std::string& dir, int) { return sqliteFloor(reportsFile(dir)); },
       [](const std::string&, int) { return std::vector<std::string>{}; }, sqliteDepth, true},
  };
  const char* server = std::getenv("KX_BENCH_DATABASE");
  if (server && *server)
    s.push_back({"pg",
                 [](const std::string& dir, int reports) {
                   keepDataFilesOn(database(reports));
                   openCatalogue(dir);
                 },
                 [](const std::string&, int reports) { return pgFloor(database(reports)); },
                 [](const std::string&, int reports) {
                   return std::vector<std::string>{"--database", database(reports)};
                 },
                 pgDepth, false, database});
  const char* pooler = std::getenv("KX_BENCH_POOLER");
  // The pooled store needs the direct server as well, since pgDepth connects straight to it.
  if (server && *server && pooler && *pooler)
    s.push_back({"pooled",
                 [](const std::string& dir, int reports) {
                   keepDataFilesOn(pooledDatabase(reports));
                   openCatalogue(dir);
                 },
                 [](const std::string&, int reports) { return pgPooledFloor(pooledDatabase(reports)); },
                 [](const std::string&, int reports) {
                   return std::vector<std::string>{"--database", pooledDatabase(reports)};
                 },
                 // The same tables as the direct store's.
                 pgDepth, false, pooledDatabase});
  return s;
}

}  // namespace

const std::vector<Store>& stores() {
  // Built on the first call, so the choice of stores is fixed then and references to the entries
  // stay valid.
  static const std::vector<Store> s = all();
  return s;
}

const Store& storeNamed(const std::string& name) {
  for (const Store& s : stores())
    if (s.name == name) return s;
  throw std::runtime_error("no such store: " + name);
}

}  // namespace kx::bench
