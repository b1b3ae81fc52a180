#include "runtime/files/sqlite_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>

#include "runtime/files/busy_wait.h"

namespace kx {

namespace {

// Stored in every data file's header; a database without it belongs to some other program.
constexpr int kApplicationId = 0x4B585348;  // "KXSH"
constexpr int kSchemaVersion = 1;
constexpr const char* kPositionColumn = "POSITION";
constexpr const char* kMemoColumn = "MEMO";
// Without the program's question, a file held by another program is waited for this long.
constexpr long kBusyTimeoutMs = 2000;

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Resets a statement when the step that uses it is over, whatever way it ends, so that no
// statement holds a read open after it.
class Use {
 public:
  explicit Use(sqlite3_stmt* s) : s_(s) {}
  ~Use() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

 private:
  sqlite3_stmt* s_;
};

Value columnValue(sqlite3_stmt* s, int col) {
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_INTEGER: return Value::ofInteger(sqlite3_column_int64(s, col));
    case SQLITE_FLOAT: return Value::ofReal(sqlite3_column_double(s, col));
    case SQLITE_TEXT: {
      const unsigned char* t = sqlite3_column_text(s, col);
      return Value::ofText(std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s, col)));
    }
    case SQLITE_BLOB: {
      const void* b = sqlite3_column_blob(s, col);
      return Value::ofBlob(std::string(static_cast<const char*>(b), sqlite3_column_bytes(s, col)));
    }
    default: return {};
  }
}

void bindValue(sqlite3_stmt* s, int idx, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Integer: sqlite3_bind_int64(s, idx, v.integer); break;
    case Value::Kind::Real: sqlite3_bind_double(s, idx, v.real); break;
    case Value::Kind::Text: sqlite3_bind_text(s, idx, v.bytes.data(), int(v.bytes.size()), SQLITE_TRANSIENT); break;
    case Value::Kind::Blob: sqlite3_bind_blob(s, idx, v.bytes.data(), int(v.bytes.size()), SQLITE_TRANSIENT); break;
    // SQLite sorts every blob after every number and text: the empty one is the lowest of them.
    case Value::Kind::AboveAll: sqlite3_bind_zeroblob(s, idx, 0); break;
    case Value::Kind::Null: sqlite3_bind_null(s, idx); break;
  }
}

const char* sqlType(FieldType t) {
  switch (t) {
    case FieldType::Text: return "TEXT";
    case FieldType::Decimal: return "INTEGER";
    case FieldType::Real: return "REAL";
  }
  return "TEXT";
}

FileStatus ok() { return {}; }

// A key's batches, for the select list they are built on.
struct ScanSql {
  std::string fromStart, fromEnd, fromValue, forward, backward;
};

}  // namespace

struct SqliteStore::Impl {
  explicit Impl(FileDecl d) : decl(std::move(d)) { buildSql(); }
  ~Impl() { closeDb(); }

  FileDecl decl;
  sqlite3* db = nullptr;
  std::chrono::steady_clock::time_point busySince;  // the first try that found the file held
  dev_t device = 0;
  ino_t inode = 0;
  std::unordered_map<std::string, Statement> prepared;  // by SQL text, prepared on first use
  long count = 0;
  // Between beginWrites() and endWrites(): the writes join one transaction, and the first that
  // fails spoils it.
  bool inScope = false;
  std::optional<FileStatus> spoiled;

  // SQL built once from the declaration.
  std::string table, memoTable, rowSql, rowWithMemoSql, byPositionSql, byPositionWithMemoSql, insertSql,
      updateSql, deleteSql, putSql, memoPutSql, memoDeleteSql, createTableSql, createMemoSql;
  std::vector<std::string> createIndexSql;
  struct KeySql {
    ScanSql scan;  // every field
    std::string byValue;
    std::string taken, highestIn;  // a numbered key's
  };
  std::vector<KeySql> keySql;
  // A key's batches for some fields only: their SQL made on first use, and each statement held
  // here once prepared (it belongs to `prepared`), so that a list's key finds it without building
  // or hashing its text.
  struct Projection {
    ScanSql sql;
    std::array<sqlite3_stmt*, 5> statements{};  // fromStart, fromEnd, fromValue, forward, backward
  };
  std::map<std::pair<int, std::uint64_t>, Projection> projections;

  void buildSql();
  ScanSql scanSql(const KeyDecl& k, const std::string& select) const;
  Projection& projection(int key, FieldSet fields);
  bool fieldIsNoCase(int field) const;
  bool fieldInKey(int field) const;

  void closeDb();
  // Another program holding the file is a code of its own: the caller may try again.
  FileStatus sqliteError() const {
    if (!db) return notOpen();
    const int code = (sqlite3_errcode(db) & 0xFF) == SQLITE_BUSY ? kFileBusy : kFileError;
    return FileStatus::failure(code, sqlite3_errmsg(db));
  }
  FileStatus notOpen() const { return FileStatus::failure(kFileError, "File not open"); }
  sqlite3_stmt* statement(const std::string& sql, FileStatus& status);
  FileStatus exec(const char* sql);
  void transaction(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  // Transaction control for the read snapshot, prepared once: it comes with every key of a list.
  bool control(const std::string& sql) {
    FileStatus status;
    sqlite3_stmt* s = statement(sql, status);
    if (!s) return false;
    Use use(s);
    return sqlite3_step(s) == SQLITE_DONE;
  }
  bool inTransaction() const { return db && !sqlite3_get_autocommit(db); }
  // The transaction of a scope of writes is no snapshot: only endWrites() ends it.
  void endSnapshot() {
    if (!inScope && inTransaction() && !control("COMMIT")) transaction("ROLLBACK");
  }
  // The statement, prepared, with its arguments bound; null (status set) when it does not prepare.
  sqlite3_stmt* withArgs(const std::string& sql, const std::vector<Value>& args, FileStatus& status) {
    sqlite3_stmt* s = statement(sql, status);
    if (!s) return nullptr;
    for (std::size_t i = 0; i < args.size(); ++i) bindValue(s, int(i) + 1, args[i]);
    ++count;
    return s;
  }
  FileStatus rows(const std::string& sql, const std::vector<Value>& args, bool withMemo, std::vector<Row>& out);
  FileStatus oneRow(const std::string& sql, const std::vector<Value>& args, bool withMemo, std::optional<Row>& out);
  FileStatus value(const std::string& sql, const std::vector<Value>& args, std::optional<Value>& out);
  static int onBusy(void* self, int turn);

  // ---- Opening
  bool rememberInode();
  FileStatus checkSchema();
  FileStatus applySettings();
  FileStatus connect(int flags);

  // ---- Writes: each in one transaction that commits all or nothing.
  FileStatus write(const std::function<FileStatus()>& body);
  FileStatus step(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind);
  void bindFields(sqlite3_stmt* s, const RecordWrite& r) const;
  FileStatus writeMemo(std::int64_t pos, const std::optional<std::string>& memo);
  FileStatus giveNumbers(std::vector<Value>& fields);
  FileStatus unchanged(std::int64_t pos, const Row* asRead);
};

ScanSql SqliteStore::Impl::scanSql(const KeyDecl& k, const std::string& select) const {
  const std::string pos = std::string("r.") + kPositionColumn;
  const int n = int(k.fields.size());
  std::string eq, asc, desc, values;
  for (int j = 0; j < n; ++j) {
    const std::string& name = decl.fields[k.fields[j]].name;
    const std::string mark = "?" + std::to_string(j + 1);
    eq += (j ? " AND r." : "r.") + name + " = " + mark;
    asc += "r." + name + ", ";
    desc += "r." + name + " DESC, ";
    values += (j ? ", " : "") + mark;
  }
  // A row value only where the key has several columns: the plain comparison keeps the column's
  // collation and its index (a row value with the collation named in it scans the whole index).
  std::string lhs = "r." + decl.fields[k.fields[0]].name, rhs = values;
  if (n > 1) {
    lhs = "(" + asc.substr(0, asc.size() - 2) + ")";
    rhs = "(" + values + ")";
  }
  const std::string bound = "?" + std::to_string(n + 1), limit = " LIMIT ?" + std::to_string(n + 2);
  const std::string orderAsc = " ORDER BY " + asc + pos, orderDesc = " ORDER BY " + desc + pos + " DESC";
  // A batch in one statement, in two parts so that a long run of equal keys costs nothing: the
  // same key value on the far side of the position, then the key values beyond it. UNION ALL
  // gives the first part's rows first and stops as soon as the limit is reached.
  auto twoParts = [&](const char* posCmp, const char* posOrder, const char* keyCmp, const std::string& order) {
    return "SELECT * FROM (" + select + " WHERE " + eq + " AND " + pos + " " + posCmp + " " + bound + " ORDER BY " +
           pos + posOrder + limit + ") UNION ALL SELECT * FROM (" + select + " WHERE " + lhs + " " + keyCmp + " " +
           rhs + order + limit + ")" + limit;
  };
  ScanSql out;
  out.fromStart = select + orderAsc + " LIMIT ?1";
  out.fromEnd = select + orderDesc + " LIMIT ?1";
  out.fromValue = select + " WHERE " + lhs + " >= " + rhs + orderAsc + " LIMIT ?" + std::to_string(n + 1);
  out.forward = twoParts(">=", "", ">", orderAsc);
  out.backward = twoParts("<=", " DESC", "<", orderDesc);
  return out;
}

SqliteStore::Impl::Projection& SqliteStore::Impl::projection(int key, FieldSet fields) {
  auto [it, made] = projections.try_emplace({key, fields.bits()});
  Projection& p = it->second;
  if (made) {
    std::string select = std::string("SELECT r.") + kPositionColumn;
    for (std::size_t i = 0; i < decl.fields.size(); ++i)
      if (fields.has(int(i))) select += ", r." + decl.fields[i].name;
    p.sql = scanSql(decl.keys[key], select + " FROM " + table + " r");
  }
  return p;
}

void SqliteStore::Impl::buildSql() {
  table = decl.label;
  const std::string pos = std::string("r.") + kPositionColumn;
  std::string select = "SELECT " + pos;
  for (const auto& f : decl.fields) select += ", r." + f.name;
  rowSql = select + " FROM " + table + " r";
  rowWithMemoSql = rowSql;
  if (decl.memo) {
    memoTable = decl.memo->name;
    rowWithMemoSql = select + ", m." + kMemoColumn + " FROM " + table + " r LEFT JOIN " + memoTable + " m ON m." +
                     kPositionColumn + " = " + pos;
  }
  byPositionSql = rowSql + " WHERE " + pos + " = ?";
  byPositionWithMemoSql = rowWithMemoSql + " WHERE " + pos + " = ?";

  std::string cols, marks, sets;
  for (std::size_t i = 0; i < decl.fields.size(); ++i) {
    const auto& f = decl.fields[i];
    cols += (i ? ", " : "") + f.name;
    marks += i ? ", ?" : "?";
    sets += (i ? ", " : "") + f.name + " = ?";
  }
  insertSql = "INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")";
  putSql = "INSERT INTO " + table + " (" + kPositionColumn + ", " + cols + ") VALUES (?, " + marks + ")";
  updateSql = "UPDATE " + table + " SET " + sets + " WHERE " + kPositionColumn + " = ?";
  deleteSql = "DELETE FROM " + table + " WHERE " + kPositionColumn + " = ?";

  // The stored schema: files made by earlier versions must keep matching it, keys included (an
  // index whose text differs is rebuilt), so the text of every statement here is fixed.
  createTableSql = "CREATE TABLE " + table + " (" + kPositionColumn + " INTEGER PRIMARY KEY AUTOINCREMENT";
  for (std::size_t i = 0; i < decl.fields.size(); ++i) {
    const auto& f = decl.fields[i];
    createTableSql += ", " + f.name + " " + sqlType(f.type);
    // Key columns never hold NULL: a NULL compares with nothing and would fall out of the order.
    if (fieldInKey(int(i))) createTableSql += " NOT NULL";
    createTableSql += f.type == FieldType::Text ? " DEFAULT ''" : " DEFAULT 0";
    // On the column itself, so that the index and every comparison and ORDER BY share it.
    if (fieldIsNoCase(int(i))) createTableSql += " COLLATE NOCASE";
  }
  createTableSql += ")";

  if (decl.memo) {
    memoPutSql = "INSERT OR REPLACE INTO " + memoTable + " (" + kPositionColumn + ", " + kMemoColumn +
                 ") VALUES (?, ?)";
    memoDeleteSql = "DELETE FROM " + memoTable + " WHERE " + kPositionColumn + " = ?";
    createMemoSql = "CREATE TABLE " + memoTable + " (" + kPositionColumn + " INTEGER PRIMARY KEY, " +
                    kMemoColumn + " TEXT)";
  }

  for (const auto& k : decl.keys) {
    const int n = int(k.fields.size());
    std::string list, eq;
    for (int j = 0; j < n; ++j) {
      const std::string& name = decl.fields[k.fields[j]].name;
      list += (j ? ", " : "") + name;
      eq += (j ? " AND r." : "r.") + name + " = ?" + std::to_string(j + 1);
    }
    createIndexSql.push_back(std::string(k.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + k.name + " ON " +
                             table + " (" + list + ")");
    KeySql ks;
    ks.scan = scanSql(k, rowSql);
    ks.byValue = rowWithMemoSql + " WHERE " + eq + " ORDER BY " + pos + " LIMIT 1";
    if (k.numbered) {
      const std::string& col = decl.fields[k.fields[0]].name;
      ks.taken = "SELECT 1 FROM " + table + " WHERE " + col + " = ?1 LIMIT 1";
      // Down the key from the top of the range: text (which sorts above every number) and
      // numbers out of range are never the highest.
      ks.highestIn = "SELECT " + col + " FROM " + table + " WHERE " + col + " >= ?1 AND " + col + " <= ?2 ORDER BY " +
                     col + " DESC LIMIT 1";
    }
    keySql.push_back(std::move(ks));
  }
}

bool SqliteStore::Impl::fieldIsNoCase(int field) const {
  if (decl.fields[field].type != FieldType::Text) return false;
  for (const auto& k : decl.keys)
    if (k.noCase && std::find(k.fields.begin(), k.fields.end(), field) != k.fields.end()) return true;
  return false;
}

bool SqliteStore::Impl::fieldInKey(int field) const {
  for (const auto& k : decl.keys)
    if (std::find(k.fields.begin(), k.fields.end(), field) != k.fields.end()) return true;
  return false;
}

void SqliteStore::Impl::closeDb() {
  projections.clear();
  prepared.clear();
  if (db) sqlite3_close_v2(db);
  db = nullptr;
}

sqlite3_stmt* SqliteStore::Impl::statement(const std::string& sql, FileStatus& status) {
  auto it = prepared.find(sql);
  if (it != prepared.end()) return it->second.get();
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    status = sqliteError();
    sqlite3_finalize(s);
    return nullptr;
  }
  prepared.emplace(sql, Statement(s));
  return s;
}

FileStatus SqliteStore::Impl::exec(const char* sql) {
  ++count;
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? ok() : sqliteError();
}

FileStatus SqliteStore::Impl::rows(const std::string& sql, const std::vector<Value>& args, bool withMemo,
                                   std::vector<Row>& out) {
  if (!db) return notOpen();
  FileStatus status;
  sqlite3_stmt* s = withArgs(sql, args, status);
  if (!s) return status;
  Use use(s);
  const int fields = int(decl.fields.size());
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    Row row;
    row.position = sqlite3_column_int64(s, 0);
    row.fields.reserve(fields);
    for (int i = 0; i < fields; ++i) row.fields.push_back(columnValue(s, i + 1));
    if (withMemo && decl.memo) {
      Value m = columnValue(s, fields + 1);
      row.memo = (m.kind == Value::Kind::Text || m.kind == Value::Kind::Blob) ? std::move(m.bytes) : std::string();
    } else if (withMemo) {
      row.memo = std::string();
    }
    out.push_back(std::move(row));
  }
  return rc == SQLITE_DONE ? ok() : sqliteError();
}

FileStatus SqliteStore::Impl::value(const std::string& sql, const std::vector<Value>& args, std::optional<Value>& out) {
  FileStatus status;
  sqlite3_stmt* s = withArgs(sql, args, status);
  if (!s) return status;
  Use use(s);
  out.reset();
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) out = columnValue(s, 0);
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? ok() : sqliteError();
}

FileStatus SqliteStore::Impl::oneRow(const std::string& sql, const std::vector<Value>& args, bool withMemo,
                                     std::optional<Row>& out) {
  std::vector<Row> found;
  FileStatus status = rows(sql, args, withMemo, found);
  out.reset();
  if (status.ok() && !found.empty()) out = std::move(found.front());
  return status;
}

// ---- Opening

bool SqliteStore::Impl::rememberInode() {
  struct stat st;
  if (::stat(decl.fileName.c_str(), &st) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

FileStatus SqliteStore::Impl::checkSchema() {
  // SQLite opens lazily: this first read is where a file that is no database shows.
  FileStatus status;
  sqlite3_stmt* s = statement("PRAGMA application_id", status);
  if (!s) return status;
  int appId = 0;
  {
    Use use(s);
    ++count;
    if (sqlite3_step(s) != SQLITE_ROW) return sqliteError();
    appId = sqlite3_column_int(s, 0);
  }
  if (appId != kApplicationId) return FileStatus::failure(kFileError, "Not a KX Shell data file");

  s = statement("SELECT type, name, sql FROM sqlite_schema WHERE type IN ('table', 'index')", status);
  if (!s) return status;
  bool haveTable = false, haveMemo = false;
  std::map<std::string, std::string> indexes;
  {
    Use use(s);
    ++count;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      auto col = [&](int c) {
        const unsigned char* t = sqlite3_column_text(s, c);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
      };
      std::string type = col(0), name = col(1);
      if (type == "table" && sqlite3_stricmp(name.c_str(), table.c_str()) == 0) haveTable = true;
      if (type == "table" && decl.memo && sqlite3_stricmp(name.c_str(), memoTable.c_str()) == 0) haveMemo = true;
      if (type == "index") indexes[name] = col(2);
    }
    if (rc != SQLITE_DONE) return sqliteError();
  }
  // Preparing a read gives SQLite's own words for a missing table or column.
  if (!haveTable) {
    if (!statement("SELECT 1 FROM " + table, status)) return status;
    return FileStatus::failure(kFileError, "no such table: " + table);
  }
  if (decl.memo && !haveMemo) return FileStatus::failure(kMemoMissing, "Memo table missing");
  if (!statement(byPositionWithMemoSql, status)) return status;
  for (std::size_t k = 0; k < decl.keys.size(); ++k) {
    auto it = indexes.find(decl.keys[k].name);
    if (it == indexes.end() || it->second != createIndexSql[k])
      return FileStatus::failure(kKeysDamaged, "Keys must be rebuilt");
  }
  return ok();
}

FileStatus SqliteStore::Impl::applySettings() {
  // DELETE journal with FULL sync: one file to copy, and a crash is undone by the journal. The
  // journal mode is left as it is when it cannot be changed (another process holds the file).
  transaction("PRAGMA journal_mode = DELETE");
  return exec("PRAGMA synchronous = FULL");
}

FileStatus SqliteStore::Impl::connect(int flags) {
  if (sqlite3_open_v2(decl.fileName.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    FileStatus status = sqliteError();
    closeDb();
    return status;
  }
  sqlite3_busy_handler(db, &Impl::onBusy, this);
  sqlite3_extended_result_codes(db, 1);
  return ok();
}

// SQLite's busy handler, called with 0, 1, 2 ... as long as the file stays held: true tries again.
// The program's question does the waiting between the tries; without one, the file is waited for
// 2 s, as SQLite's own time-out would.
int SqliteStore::Impl::onBusy(void* self, int turn) {
  Impl& d = *static_cast<Impl*>(self);
  using std::chrono::steady_clock;
  if (turn == 0) d.busySince = steady_clock::now();
  const long waited =
      long(std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - d.busySince).count());
  if (busyWaitSet()) return keepWaitingCaught(d.decl.fileName, waited) ? 1 : 0;
  if (waited >= kBusyTimeoutMs) return 0;
  sqlite3_sleep(turn < int(kFirstBusyTriesMs.size()) ? int(kFirstBusyTriesMs[turn]) : 10);
  return 1;
}

// ---- Writes

FileStatus SqliteStore::Impl::step(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind) {
  FileStatus status;
  sqlite3_stmt* s = statement(sql, status);
  if (!s) return status;
  Use use(s);
  bind(s);
  ++count;
  if (sqlite3_step(s) == SQLITE_DONE) return ok();
  // A unique key's refusal is error 40; everything else carries SQLite's text.
  if (sqlite3_extended_errcode(db) == SQLITE_CONSTRAINT_UNIQUE)
    return FileStatus::failure(kDuplicateKey, "Duplicate key value");
  return sqliteError();
}

FileStatus SqliteStore::Impl::write(const std::function<FileStatus()>& body) {
  if (!db) return notOpen();
  if (inScope) {
    if (spoiled) return *spoiled;
    FileStatus status = body();
    if (!status.ok()) spoiled = status;
    return status;
  }
  endSnapshot();
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return sqliteError();
  FileStatus status = body();
  if (status.ok()) {
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return ok();
    status = sqliteError();
  }
  transaction("ROLLBACK");
  return status;
}

void SqliteStore::Impl::bindFields(sqlite3_stmt* s, const RecordWrite& r) const {
  for (std::size_t i = 0; i < r.fields.size(); ++i) bindValue(s, int(i) + 1, r.fields[i]);
}

// The numbered keys' values that are taken are replaced by the next free ones.
FileStatus SqliteStore::Impl::giveNumbers(std::vector<Value>& fields) {
  for (std::size_t k = 0; k < decl.keys.size(); ++k) {
    const KeyDecl& key = decl.keys[k];
    if (!key.numbered) continue;
    Value& v = fields[key.fields[0]];
    std::optional<Value> found;
    if (FileStatus s = value(keySql[k].taken, {v}, found); !s.ok()) return s;
    if (!found) continue;
    const Numbering& n = *key.numbered;
    if (FileStatus s = value(keySql[k].highestIn, {Value::ofInteger(n.lowest), Value::ofInteger(n.highest)}, found);
        !s.ok())
      return s;
    std::int64_t next = n.lowest;
    if (found && found->kind == Value::Kind::Integer) next = found->integer + 1;
    if (found && found->kind == Value::Kind::Real) next = std::int64_t(std::floor(found->real)) + 1;
    if (next > n.highest) return FileStatus::failure(kDuplicateKey, "No free key value left");
    v = Value::ofInteger(next);
  }
  return ok();
}

FileStatus SqliteStore::Impl::unchanged(std::int64_t pos, const Row* asRead) {
  if (!asRead) return ok();
  const bool withMemo = asRead->memo.has_value();
  std::optional<Row> stored;
  if (FileStatus s = oneRow(withMemo ? byPositionWithMemoSql : byPositionSql, {Value::ofInteger(pos)}, withMemo, stored);
      !s.ok())
    return s;
  if (!stored) return FileStatus::notFound();
  if (stored->fields != asRead->fields || (withMemo && stored->memo != asRead->memo))
    return FileStatus::failure(kRecordChanged, "Record changed meanwhile");
  return ok();
}

FileStatus SqliteStore::Impl::writeMemo(std::int64_t pos, const std::optional<std::string>& memo) {
  if (!decl.memo || !memo) return ok();
  const std::string& text = *memo;
  return step(text.empty() ? memoDeleteSql : memoPutSql, [&](sqlite3_stmt* s) {
    sqlite3_bind_int64(s, 1, pos);
    if (!text.empty()) sqlite3_bind_text(s, 2, text.data(), int(text.size()), SQLITE_TRANSIENT);
  });
}

// ---- SqliteStore

SqliteStore::SqliteStore(FileDecl decl) : impl_(std::make_unique<Impl>(std::move(decl))) {}
SqliteStore::~SqliteStore() = default;

bool SqliteStore::isOpen() const { return impl_->db != nullptr; }
void SqliteStore::close() {
  impl_->closeDb();
  impl_->inScope = false;
}
long SqliteStore::statements() const { return impl_->count; }

bool SqliteStore::sameAsOpened() {
  const Impl& d = *impl_;
  struct stat st;
  return d.db && ::stat(d.decl.fileName.c_str(), &st) == 0 && st.st_dev == d.device && st.st_ino == d.inode &&
         st.st_size > 0;
}

FileStatus SqliteStore::open() {
  Impl& d = *impl_;
  if (d.db) {
    d.endSnapshot();
    FileStatus status = d.checkSchema();
    if (!status.ok() && status.code != kKeysDamaged) d.closeDb();
    return status;
  }
  struct stat st;
  if (::stat(d.decl.fileName.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_size == 0))
    return FileStatus::failure(kFileNotFound, "File not found");
  if (FileStatus status = d.connect(SQLITE_OPEN_READWRITE); !status.ok()) return status;
  // Damaged keys leave the file open, so that the rebuild can follow.
  FileStatus schema = d.checkSchema();
  if (!schema.ok() && schema.code != kKeysDamaged) {
    d.closeDb();
    // A crash while the file was first made leaves a journal that this first read rolled back,
    // down to 0 bytes: there is no file yet, so it is made again.
    if (::stat(d.decl.fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
      return FileStatus::failure(kFileNotFound, "File not found");
    return schema;
  }
  if (FileStatus status = d.applySettings(); !status.ok()) {
    d.closeDb();
    return status;
  }
  d.rememberInode();
  return schema;
}

FileStatus SqliteStore::create() {
  Impl& d = *impl_;
  if (d.db) return FileStatus::failure(kFileError, "File is open");
  struct stat st;
  // Never make a file over one that holds something.
  if (::stat(d.decl.fileName.c_str(), &st) == 0 && !(S_ISREG(st.st_mode) && st.st_size == 0))
    return FileStatus::failure(kFileError, "File already exists");
  if (FileStatus status = d.connect(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); !status.ok()) return status;
  auto fail = [&](FileStatus status) {
    d.transaction("ROLLBACK");
    d.closeDb();
    return status;
  };
  if (FileStatus status = d.applySettings(); !status.ok()) return fail(status);
  if (sqlite3_exec(d.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(d.sqliteError());
  const std::string pragmas = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                              "; PRAGMA user_version = " + std::to_string(kSchemaVersion);
  std::vector<std::string> schema = {pragmas, d.createTableSql};
  if (d.decl.memo) schema.push_back(d.createMemoSql);
  schema.insert(schema.end(), d.createIndexSql.begin(), d.createIndexSql.end());
  for (const auto& sql : schema)
    if (FileStatus status = d.exec(sql.c_str()); !status.ok()) return fail(status);
  if (sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(d.sqliteError());
  d.rememberInode();
  return ok();
}

FileStatus SqliteStore::buildKeys() {
  Impl& d = *impl_;
  if (!d.db) return d.notOpen();
  d.endSnapshot();
  if (sqlite3_exec(d.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return d.sqliteError();
  FileStatus status;
  for (std::size_t k = 0; k < d.decl.keys.size() && status.ok(); ++k) {
    std::string drop = "DROP INDEX IF EXISTS " + d.decl.keys[k].name;
    status = d.exec(drop.c_str());
    if (status.ok()) status = d.exec(d.createIndexSql[k].c_str());
  }
  if (status.ok() && sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return ok();
  if (status.ok()) status = d.sqliteError();
  d.transaction("ROLLBACK");
  return FileStatus::failure(kFileError, status.text);
}

namespace {

// Which of a key's batches reads from `from`, and the position bound of the two-part ones.
enum Batch { kFromStart, kFromEnd, kFromValue, kForward, kBackward };

Batch batchOf(Direction direction, const KeyBound& from, std::int64_t& bound) {
  const bool forward = direction == Direction::Forward;
  if (from.atStart()) return forward ? kFromStart : kFromEnd;
  // A key value alone, before every record that has it (a search): what lies at or after it is one
  // range, and the two-part form would only copy every row through its UNION ALL.
  if (forward && from.inclusive && from.position == KeyBound::kBeforeAll) return kFromValue;
  bound = from.position;
  if (!from.inclusive) bound += forward ? 1 : -1;
  return forward ? kForward : kBackward;
}

const std::string& sqlOf(const ScanSql& sql, Batch b) {
  const std::string* all[] = {&sql.fromStart, &sql.fromEnd, &sql.fromValue, &sql.forward, &sql.backward};
  return *all[b];
}

// A column into a value in place: a row kept from an earlier batch keeps its text's storage.
void assignColumn(Value& v, sqlite3_stmt* s, int col) {
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_INTEGER:
      v.empty(Value::Kind::Integer);
      v.integer = sqlite3_column_int64(s, col);
      return;
    case SQLITE_FLOAT:
      v.empty(Value::Kind::Real);
      v.real = sqlite3_column_double(s, col);
      return;
    case SQLITE_TEXT:
      v.empty(Value::Kind::Text);
      v.bytes.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, col)), sqlite3_column_bytes(s, col));
      return;
    case SQLITE_BLOB: {
      v.empty(Value::Kind::Blob);
      const char* b = static_cast<const char*>(sqlite3_column_blob(s, col));
      v.bytes.assign(b ? b : "", sqlite3_column_bytes(s, col));
      return;
    }
    default:
      v.empty(Value::Kind::Null);
  }
}

}  // namespace

FileStatus SqliteStore::scan(int key, Direction direction, const KeyBound& from, int limit, std::vector<Row>& rows) {
  Impl& d = *impl_;
  std::int64_t bound = 0;
  const Batch b = batchOf(direction, from, bound);
  std::vector<Value> args;
  if (b >= kFromValue) args = from.values;
  if (b >= kForward) args.push_back(Value::ofInteger(bound));
  args.push_back(Value::ofInteger(limit));
  return d.rows(sqlOf(d.keySql[key].scan, b), args, false, rows);
}

FileStatus SqliteStore::scanFields(int key, Direction direction, const KeyBound& from, int limit, FieldSet fields,
                                   RowBatch& rows) {
  Impl& d = *impl_;
  if (!d.db) return d.notOpen();
  // The key's own fields come with every row: the cursor's point is made of them.
  for (int f : d.decl.keys[key].fields) fields = fields.with(f);
  Impl::Projection& p = d.projection(key, fields);
  std::int64_t bound = 0;
  const Batch b = batchOf(direction, from, bound);
  sqlite3_stmt*& s = p.statements[b];
  FileStatus status;
  if (!s && !(s = d.statement(sqlOf(p.sql, b), status))) return status;
  int arg = 1;
  if (b >= kFromValue)
    for (const Value& v : from.values) bindValue(s, arg++, v);
  if (b >= kForward) sqlite3_bind_int64(s, arg++, bound);
  sqlite3_bind_int64(s, arg, limit);
  ++d.count;
  Use use(s);
  const int n = int(d.decl.fields.size());
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    Row& row = rows.add();
    row.position = sqlite3_column_int64(s, 0);
    row.fields.resize(n);
    for (int i = 0, col = 1; i < n; ++i) {
      if (fields.has(i))
        assignColumn(row.fields[i], s, col++);
      else
        row.fields[i].empty(Value::Kind::Null);
    }
    row.memo.reset();
  }
  return rc == SQLITE_DONE ? ok() : d.sqliteError();
}

FileStatus SqliteStore::get(std::int64_t position, bool withMemo, std::optional<Row>& row) {
  Impl& d = *impl_;
  return d.oneRow(withMemo ? d.byPositionWithMemoSql : d.byPositionSql, {Value::ofInteger(position)}, withMemo, row);
}

FileStatus SqliteStore::find(int key, const std::vector<Value>& values, std::optional<Row>& row) {
  Impl& d = *impl_;
  return d.oneRow(d.keySql[key].byValue, values, true, row);
}

FileStatus SqliteStore::add(const RecordWrite& record, Row& added) {
  Impl& d = *impl_;
  RecordWrite r = record;
  std::int64_t pos = 0;
  FileStatus status = d.write([&] {
    if (FileStatus s = d.giveNumbers(r.fields); !s.ok()) return s;
    FileStatus s = d.step(d.insertSql, [&](sqlite3_stmt* st) { d.bindFields(st, r); });
    if (!s.ok()) return s;
    pos = sqlite3_last_insert_rowid(d.db);
    // Positions are 32 bits wide in the program: never hand out one that does not fit.
    if (pos > std::numeric_limits<std::int32_t>::max()) return FileStatus::failure(kFileError, "No record positions left");
    // A new record without a memo has no memo row to remove.
    return r.memo && !r.memo->empty() ? d.writeMemo(pos, r.memo) : ok();
  });
  if (status.ok()) added = Row{pos, std::move(r.fields), std::nullopt};
  return status;
}

FileStatus SqliteStore::change(std::int64_t position, const RecordWrite& record, const Row* asRead) {
  Impl& d = *impl_;
  return d.write([&] {
    if (FileStatus s = d.unchanged(position, asRead); !s.ok()) return s;
    FileStatus s = d.step(d.updateSql, [&](sqlite3_stmt* st) {
      d.bindFields(st, record);
      sqlite3_bind_int64(st, int(record.fields.size()) + 1, position);
    });
    if (!s.ok()) return s;
    if (sqlite3_changes(d.db) == 0) return FileStatus::notFound();
    return d.writeMemo(position, record.memo);
  });
}

FileStatus SqliteStore::remove(std::int64_t position, const Row* asRead) {
  Impl& d = *impl_;
  return d.write([&] {
    if (FileStatus s = d.unchanged(position, asRead); !s.ok()) return s;
    auto bindPos = [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, position); };
    FileStatus s = d.step(d.deleteSql, bindPos);
    if (!s.ok()) return s;
    if (sqlite3_changes(d.db) == 0) return FileStatus::notFound();
    return d.decl.memo ? d.step(d.memoDeleteSql, bindPos) : ok();
  });
}

FileStatus SqliteStore::beginWrites() {
  Impl& d = *impl_;
  if (!d.db) return d.notOpen();
  if (d.inScope) return FileStatus::failure(kFileError, "Writes begun already");
  d.endSnapshot();
  if (sqlite3_exec(d.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return d.sqliteError();
  d.inScope = true;
  d.spoiled.reset();
  return ok();
}

FileStatus SqliteStore::endWrites(bool commit) {
  Impl& d = *impl_;
  if (!d.inScope) return FileStatus::failure(kFileError, "No writes begun");
  d.inScope = false;
  const std::optional<FileStatus> spoiled = std::move(d.spoiled);
  d.spoiled.reset();
  if (!commit || spoiled) {
    d.transaction("ROLLBACK");
    return commit ? *spoiled : ok();
  }
  if (sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return ok();
  FileStatus status = d.sqliteError();
  d.transaction("ROLLBACK");
  return status;
}

FileStatus SqliteStore::put(const Row& row) {
  Impl& d = *impl_;
  return d.write([&] {
    FileStatus s = d.step(d.putSql, [&](sqlite3_stmt* st) {
      sqlite3_bind_int64(st, 1, row.position);
      for (std::size_t i = 0; i < row.fields.size(); ++i) bindValue(st, int(i) + 2, row.fields[i]);
    });
    if (!s.ok()) return s;
    return row.memo && !row.memo->empty() ? d.writeMemo(row.position, row.memo) : ok();
  });
}

FileStatus SqliteStore::checkIntegrity(std::vector<std::string>& problems, std::vector<std::string>&) {
  Impl& d = *impl_;
  if (!d.db) return d.notOpen();
  auto lines = [&](const std::string& sql, const std::function<void(const std::string&)>& each) {
    std::vector<Row> rows;
    FileStatus s;
    sqlite3_stmt* st = d.statement(sql, s);
    if (!st) return s;
    Use use(st);
    ++d.count;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      each(t ? reinterpret_cast<const char*>(t) : "");
    }
    return rc == SQLITE_DONE ? ok() : d.sqliteError();
  };
  FileStatus s = lines("PRAGMA integrity_check", [&](const std::string& line) {
    if (line != "ok") problems.push_back(line);
  });
  if (s.ok() && d.decl.memo)
    s = lines("SELECT count(*) FROM " + d.memoTable + " m WHERE NOT EXISTS (SELECT 1 FROM " + d.table +
                  " r WHERE r." + kPositionColumn + " = m." + kPositionColumn + ")",
              [&](const std::string& n) {
                if (n != "0") problems.push_back("memos without their record: " + n);
              });
  return s;
}

FileStatus SqliteStore::beginSnapshot() {
  Impl& d = *impl_;
  if (!d.db) return d.notOpen();
  if (d.inTransaction()) return ok();
  return d.control("BEGIN") ? ok() : d.sqliteError();
}

void SqliteStore::endSnapshot() { impl_->endSnapshot(); }


}  // namespace kx
