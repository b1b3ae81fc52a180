#include <libpq-fe.h>

#include <cstdlib>
#include <map>
#include <stdexcept>

#include "bench/floor.h"
#include "runtime/files/find_text.h"
#include "runtime/files/pg_find.h"

namespace kx::bench {

namespace {

// The key as the store's index has it: the description with A-Z folded, then the position.
constexpr const char* kColumns = "SELECT position, descr, rptin FROM kxshell.reports";
constexpr const char* kKey = "lower(descr COLLATE \"C\")";
constexpr const char* kText = "lower($1::text COLLATE \"C\")";

// On the server a row value is one range of the index (PostgreSQL seeks to it and walks on), so
// the floor needs no two-part form here.
std::string beyondSql(bool forward) {
  const std::string cmp = forward ? " > " : " < ", desc = forward ? "" : " DESC";
  return std::string(kColumns) + " WHERE (" + kKey + ", position)" + cmp + "(" + kText + ", $2::bigint) ORDER BY " +
         kKey + desc + ", position" + desc + " LIMIT $3::bigint";
}

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// One round trip a query, as the store speaks: pipeline mode, each query its own transaction and
// a sync after it, prepared once, the values in text. The plan made once and kept
// (force_generic_plan): it is the same index range whatever the values, and a custom plan would be
// planned again on every query, which is work the floor need not do. Behind a pooler in
// transaction mode nothing outlives the query: no statement kept, no setting, each query planned
// anew, as the store must there too.
class PgFloor final : public FloorQueries {
 public:
  PgFloor(const std::string& conninfo, bool pooled) : pooled_(pooled) {
    const char* keys[] = {"dbname", "client_encoding", nullptr};
    const char* values[] = {conninfo.c_str(), "UTF8", nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (PQstatus(conn_) != CONNECTION_OK) fail("cannot connect");
    if (!pooled_) {
      // The store's own settings that bear on a read.
      exec("SET max_parallel_workers_per_gather = 0");
      exec("SET plan_cache_mode = force_generic_plan");
    }
    prepare("first", std::string(kColumns) + " ORDER BY " + kKey + ", position LIMIT $1::bigint");
    prepare("last", std::string(kColumns) + " ORDER BY " + kKey + " DESC, position DESC LIMIT $1::bigint");
    prepare("after", beyondSql(true));
    prepare("before", beyondSql(false));
    prepare("from", std::string(kColumns) + " WHERE " + kKey + " >= " + kText + " ORDER BY " + kKey +
                        ", position LIMIT $2::bigint");
    prepare("scanned", std::string(kColumns) + " r WHERE " + kKey + " LIKE lower($1::text COLLATE \"C\") OR EXISTS " +
                           "(SELECT 1 FROM kxshell.instruct m WHERE m.position = r.position AND lower(m.memo " +
                           "COLLATE \"C\") LIKE lower($1::text COLLATE \"C\")) ORDER BY " + kKey +
                           ", position LIMIT $2::bigint");
    // The find indexes' own query: every record that holds the text, from the trigram index of
    // the description and of the memo, then the page of them in key order; the text as LIKE's
    // pattern or, with a letter beyond ASCII that folds, as a regular expression (pgFindPattern).
    for (const char* op : {"LIKE", "~"})
      prepare(std::string("found") + op,
              "WITH f AS MATERIALIZED (SELECT r.position, r.descr, r.rptin FROM kxshell.reports r WHERE " +
                  pgFolded("r.descr") + " " + op +
                  " $1::text UNION SELECT r.position, r.descr, r.rptin FROM kxshell.reports r JOIN "
                  "kxshell.instruct m ON m.position = r.position WHERE " +
                  pgFolded("m.memo") + " " + op + " $1::text) SELECT position, descr, rptin FROM f ORDER BY " + kKey +
                  ", position LIMIT $2::bigint");
    trigram_ = one("SELECT count(*) FROM pg_indexes WHERE indexname = 'reports_find_descr'") == "1";
    if (PQenterPipelineMode(conn_) != 1) fail("no pipeline mode");
  }
  ~PgFloor() override { PQfinish(conn_); }

  void fromEnd(bool forward, int limit, std::vector<FloorRow>& out) override {
    const std::string n = std::to_string(limit);
    run(forward ? "first" : "last", {n.c_str()}, out);
  }
  void beyond(const FloorRow& row, bool forward, int limit, std::vector<FloorRow>& out) override {
    const std::string p = std::to_string(row.position), n = std::to_string(limit);
    run(forward ? "after" : "before", {row.descr.c_str(), p.c_str(), n.c_str()}, out);
  }
  void atOrAfter(const std::string& text, int limit, std::vector<FloorRow>& out) override {
    const std::string n = std::to_string(limit);
    run("from", {text.c_str(), n.c_str()}, out);
  }
  bool found(const std::string& text, int limit, std::vector<FloorRow>& out) override {
    // A trigram needs three characters.
    std::size_t chars = 0;
    for (char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (!trigram_ || chars < 3) return false;
    const PgFindPattern pattern = pgFindPattern(foldForFind(text));
    const std::string n = std::to_string(limit);
    run(pattern.regex ? "found~" : "foundLIKE", {pattern.text.c_str(), n.c_str()}, out, true);
    return true;
  }
  void scanned(const std::string& text, int limit, std::vector<FloorRow>& out) override {
    const std::string pattern = likePattern(text), n = std::to_string(limit);
    run("scanned", {pattern.c_str(), n.c_str()}, out);
  }

 private:
  [[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + PQerrorMessage(conn_)); }
  void exec(const std::string& sql) {
    Result r(PQexec(conn_, sql.c_str()));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK && PQresultStatus(r.get()) != PGRES_TUPLES_OK) fail(sql);
  }
  std::string one(const std::string& sql) {
    Result r(PQexec(conn_, sql.c_str()));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) == 0) fail(sql);
    return PQgetvalue(r.get(), 0, 0);
  }
  void prepare(const std::string& name, const std::string& sql) {
    if (pooled_) {
      texts_[name] = sql;
      return;
    }
    Result r(PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) fail(sql);
  }
  // `customPlan`: planned for its values, as the store plans a find (in the same transaction).
  void run(const std::string& name, std::initializer_list<const char*> params, std::vector<FloorRow>& out,
           bool customPlan = false) {
    const std::vector<const char*> values(params);
    if (customPlan && PQsendQueryParams(conn_, "SELECT set_config('plan_cache_mode', 'force_custom_plan', true)", 0,
                                        nullptr, nullptr, nullptr, nullptr, 0) != 1)
      fail(name);
    const int count = int(values.size());
    const int sent =
        pooled_ ? PQsendQueryParams(conn_, texts_[name].c_str(), count, nullptr, values.data(), nullptr, nullptr, 0)
                : PQsendQueryPrepared(conn_, name.c_str(), count, values.data(), nullptr, nullptr, 0);
    if (sent != 1 || PQpipelineSync(conn_) != 1 || PQflush(conn_) != 0) fail(name);
    if (customPlan) {
      // The answer of the setting sent before the query.
      Result set(PQgetResult(conn_));
      if (PQresultStatus(set.get()) != PGRES_TUPLES_OK) fail(name);
      while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    }
    Result r(PQgetResult(conn_));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) fail(name);
    while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    Result sync(PQgetResult(conn_));
    if (PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) fail(name);
    const int n = PQntuples(r.get());
    out.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) {
      FloorRow& row = out[std::size_t(i)];
      row.position = std::strtoll(PQgetvalue(r.get(), i, 0), nullptr, 10);
      row.descr.assign(PQgetvalue(r.get(), i, 1), std::size_t(PQgetlength(r.get(), i, 1)));
      row.rptin = std::strtoll(PQgetvalue(r.get(), i, 2), nullptr, 10);
    }
  }

  PGconn* conn_ = nullptr;
  bool trigram_ = false;  // the find indexes are there
  bool pooled_;
  std::map<std::string, std::string> texts_;  // behind a pooler: each query's text, sent whole
};

}  // namespace

std::unique_ptr<FloorQueries> pgFloor(const std::string& conninfo) {
  return std::make_unique<PgFloor>(conninfo, false);
}

std::unique_ptr<FloorQueries> pgPooledFloor(const std::string& conninfo) {
  return std::make_unique<PgFloor>(conninfo, true);
}

void pgStartFloor(const std::string& conninfo) {
  const char* keys[] = {"dbname", "client_encoding", nullptr};
  const char* values[] = {conninfo.c_str(), "UTF8", nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 1);
  const bool made = PQstatus(conn) == CONNECTION_OK;
  const Result r(made ? PQexec(conn, "SELECT 1") : nullptr);
  const bool answered = r && PQresultStatus(r.get()) == PGRES_TUPLES_OK;
  PQfinish(conn);
  if (!answered) throw std::runtime_error("the start-up floor could not reach the server");
}

}  // namespace kx::bench
