#include "runtime/files/sqlite_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <map>
#include <unordered_map>

#include "runtime/files/file_warnings.h"
#include "runtime/files/find_text.h"
#include "runtime/files/sqlite_connection.h"
#include "runtime/files/sqlite_find_index.h"
#include "runtime/files/sqlite_full_check.h"
#include "runtime/files/sqlite_sql.h"
#include "runtime/files/store_place.h"
#include "runtime/files/store_rules.h"
#include "runtime/files/write_scope.h"

namespace kx {

namespace {

FileStatus ok() { return {}; }

// A key's entry that disagrees with its record, found by a read.
FileStatus keyDisagrees(const KeyDecl& key) {
  return FileStatus::failure(kKeysDamaged, "Key " + key.name + " does not match its records");
}

// A plain file of 0 bytes with no other name: what a crash while it was first made leaves, and
// nobody else's. A link, or a file with a second name, may lead to anyone's file.
bool emptyOwnFile(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && st.st_nlink == 1;
}

bool isLink(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A file that is missing, or an empty one of our own: no data file yet. So is a link that leads
// nowhere or to an empty file, for the create to refuse (linkRefused).
bool noFileAt(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return true;
  return emptyOwnFile(name) || (isLink(name) && S_ISREG(st.st_mode) && st.st_size == 0);
}

// A data file is made only where it is named, and SQLite writes its journal beside it: a link
// in either place would have it write into whatever file the link leads to. The data file itself
// may be a link to one made elsewhere; only a new one must not be made through it.
FileStatus linkRefused(const std::string& name, bool orTheFile) {
  if (orTheFile && isLink(name))
    return FileStatus::failure(kFileError, "A symbolic link: KX Shell makes no data file through one");
  for (const char* beside : {"-journal", "-wal", "-shm"})
    if (isLink(name + beside))
      return FileStatus::failure(kFileError, name + beside + " is a symbolic link: KX Shell writes through none");
  return ok();
}

}  // namespace

struct SqliteStore::Impl {
  explicit Impl(FileDecl d) : decl(std::move(d)), sql(decl), db(decl.fileName), keysets(sql.dialect) {
    if (sql.find) findIndex.emplace(decl, sql.dialect, *sql.find, db);
  }

  FileDecl decl;
  SqliteSql sql;
  SqliteConnection db;
  // Between beginWrites() and endWrites(): the writes join one transaction.
  WriteScope scope;
  // A key's batches for each set of fields, with each statement held once prepared (it belongs
  // to the connection), so that a list's key finds it without building or hashing its text.
  KeysetsByFields<std::array<sqlite3_stmt*, BatchChoice::kKinds>> keysets;
  std::optional<SqliteFindIndex> findIndex;
  // SQLite's data_version as this store last read the file: others' commits change it.
  std::int64_t seenVersion = 0;
  // A key field as its record holds it, read to compare with the key's own copy.
  Value fromRecord;

  void closeDb() {
    keysets.clear();
    if (findIndex) findIndex->forget();
    db.close();
  }
  // The transaction of a scope of writes is no snapshot: only endWrites() ends it. What the
  // snapshot saw of others' writes is noted before it ends, so that the next look at the change
  // counter tells only what came after.
  void endSnapshot() {
    if (scope.open() || !db.inTransaction()) return;
    dataVersion(seenVersion);
    if (!db.control("COMMIT")) db.transaction("ROLLBACK");
  }
  // Not counted, as the snapshot's own statements are not.
  bool dataVersion(std::int64_t& version) {
    FileStatus status;
    sqlite3_stmt* s = db.statement("PRAGMA data_version", status);
    if (!s) return false;
    Use use(s);
    if (sqlite3_step(s) != SQLITE_ROW) return false;
    version = sqlite3_column_int64(s, 0);
    return true;
  }
  // The statement, prepared, with its arguments bound; null (status set) when it does not prepare.
  sqlite3_stmt* withArgs(const std::string& text, const std::vector<Value>& args, FileStatus& status) {
    sqlite3_stmt* s = db.statement(text, status);
    if (!s) return nullptr;
    for (std::size_t i = 0; i < args.size(); ++i) bindValue(s, int(i) + 1, args[i]);
    ++db.count;
    return s;
  }
  // Given `checks`, each row's columns after its fields (and memo) are what they ask for, of the
  // key `scanned` that the statement goes by, if any.
  FileStatus rows(const std::string& text, const std::vector<Value>& args, bool withMemo, std::vector<Row>& out,
                  const KeyChecks* checks = nullptr, const KeyDecl* scanned = nullptr);
  FileStatus oneRow(const std::string& text, const std::vector<Value>& args, bool withMemo, std::optional<Row>& out,
                    const KeyChecks* checks = nullptr, const KeyDecl* scanned = nullptr);
  // The key at odds with the row's record, by the columns of `checks` from `col` on (`scanned`,
  // the key the statement went by, for those it compared); null when none is.
  const KeyDecl* atOdds(sqlite3_stmt* s, int col, const KeyChecks& checks, const KeyDecl* scanned,
                        const std::vector<Value>& fields);
  FileStatus value(const std::string& text, const std::vector<Value>& args, std::optional<Value>& out);
  // Batch `b` of a read by `key` from the key's index, then the same from its copy, each row
  // marked in its last column with the one it came from (0, 1).
  std::string withCopy(int key, FieldSet fields, const std::string& batch, const KeyChecks& checks,
                       const BatchChoice& b) const {
    const KeyDecl& k = decl.keys[key];
    KeyChecks onCopy = checks;
    onCopy.index = sql.dialect.onKeyIndex(k, fields, true);
    return "SELECT *, 0 FROM (" + batch + ") UNION ALL SELECT *, 1 FROM (" +
           keysetSql(sql.dialect, k, selectOf(sql.dialect, fields, &onCopy)).of(b) + ")";
  }
  // Whether the row of `s` is `row` exactly, by its position and `fields`.
  bool sameRow(sqlite3_stmt* s, const Row& row, FieldSet fields) {
    if (sqlite3_column_int64(s, 0) != row.position) return false;
    for (std::size_t i = 0, col = 1; i < row.fields.size(); ++i) {
      if (!fields.has(int(i))) continue;
      assignColumn(fromRecord, s, int(col++));
      if (!(fromRecord == row.fields[i])) return false;
    }
    return true;
  }

  // ---- Opening
  FileStatus checkSchema();
  FileStatus formatReadable();
  FileStatus applySettings(bool journal = true);
  FileStatus takeTheOneMade(FileStatus refused);

  // ---- Writes: each in one transaction that commits all or nothing.
  FileStatus write(const std::function<FileStatus()>& body);
  FileStatus step(const std::string& text, const std::function<void(sqlite3_stmt*)>& bind);
  void bindFields(sqlite3_stmt* s, const RecordWrite& r) const {
    for (std::size_t i = 0; i < r.fields.size(); ++i) bindValue(s, int(i) + 1, r.fields[i]);
  }
  FileStatus writeMemo(std::int64_t pos, const std::optional<std::string>& memo);
  FileStatus giveNumbers(std::vector<Value>& fields);
  // The highest value of numbered key `k` within its range, none when there is none.
  FileStatus highest(std::size_t k, const Numbering& range, std::optional<Value>& found);
  FileStatus unchanged(std::int64_t pos, const Row* asRead);
};

const KeyDecl* SqliteStore::Impl::atOdds(sqlite3_stmt* s, int col, const KeyChecks& checks, const KeyDecl* scanned,
                                         const std::vector<Value>& fields) {
  for (int f : checks.compared) {
    assignColumn(fromRecord, s, col++);
    if (!(fromRecord == fields[f])) return scanned;
  }
  for (int k : checks.entries)
    if (sqlite3_column_int(s, col++) != 1) return &decl.keys[k];
  return nullptr;
}

FileStatus SqliteStore::Impl::rows(const std::string& text, const std::vector<Value>& args, bool withMemo,
                                   std::vector<Row>& out, const KeyChecks* checks, const KeyDecl* scanned) {
  if (!db.isOpen()) return db.notOpen();
  FileStatus status;
  sqlite3_stmt* s = withArgs(text, args, status);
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
    if (checks)
      if (const KeyDecl* bad = atOdds(s, fields + (decl.memo && withMemo ? 2 : 1), *checks, scanned, row.fields))
        return keyDisagrees(*bad);
    out.push_back(std::move(row));
  }
  return rc == SQLITE_DONE ? ok() : db.error();
}

FileStatus SqliteStore::Impl::value(const std::string& text, const std::vector<Value>& args,
                                    std::optional<Value>& out) {
  FileStatus status;
  sqlite3_stmt* s = withArgs(text, args, status);
  if (!s) return status;
  Use use(s);
  out.reset();
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) out = columnValue(s, 0);
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? ok() : db.error();
}

FileStatus SqliteStore::Impl::oneRow(const std::string& text, const std::vector<Value>& args, bool withMemo,
                                     std::optional<Row>& out, const KeyChecks* checks, const KeyDecl* scanned) {
  std::vector<Row> found;
  FileStatus status = rows(text, args, withMemo, found, checks, scanned);
  out.reset();
  if (status.ok() && !found.empty()) out = std::move(found.front());
  return status;
}

// ---- Opening

FileStatus SqliteStore::Impl::checkSchema() {
  // SQLite opens lazily: this first read is where a file that is no database shows.
  FileStatus status;
  sqlite3_stmt* s = db.statement("PRAGMA application_id", status);
  if (!s) return status;
  int appId = 0;
  {
    Use use(s);
    ++db.count;
    if (sqlite3_step(s) != SQLITE_ROW) return db.error();
    appId = sqlite3_column_int(s, 0);
  }
  if (appId != kApplicationId) return FileStatus::failure(kFileError, "Not a KX Shell data file");
  if (FileStatus v = formatReadable(); !v.ok()) return v;

  s = db.statement("SELECT type, name, sql FROM sqlite_schema", status);
  if (!s) return status;
  bool haveTable = false, haveMemo = false, keysMarked = false;
  std::map<std::string, std::string> indexes;
  std::map<std::string, SqliteFindIndex::Stored> objects;
  {
    Use use(s);
    ++db.count;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      auto col = [&](int c) {
        const unsigned char* t = sqlite3_column_text(s, c);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
      };
      std::string type = col(0), name = col(1);
      if (type == "table" && sqlite3_stricmp(name.c_str(), sql.table.c_str()) == 0) haveTable = true;
      if (type == "table" && decl.memo && sqlite3_stricmp(name.c_str(), sql.memoTable.c_str()) == 0) haveMemo = true;
      if (type == "table" && sqlite3_stricmp(name.c_str(), kKeysDamagedTable) == 0) keysMarked = true;
      if (type == "index") indexes[name] = col(2);
      objects[name] = {type, col(2)};
    }
    if (rc != SQLITE_DONE) return db.error();
  }
  // Preparing a read gives SQLite's own words for a missing table or column.
  if (!haveTable) {
    if (!db.statement("SELECT 1 FROM " + sql.table, status)) return status;
    return FileStatus::failure(kFileError, "no such table: " + sql.table);
  }
  if (decl.memo && !haveMemo) return FileStatus::failure(kMemoMissing, "Memo table missing");
  if (!db.statement(sql.columnsSql, status)) return status;
  for (std::size_t k = 0; k < decl.keys.size(); ++k) {
    auto it = indexes.find(decl.keys[k].name);
    if (it == indexes.end() || it->second != sql.createIndexSql[k])
      return FileStatus::failure(kKeysDamaged, "Keys must be rebuilt");
  }
  // A copy missing (a file made before there were any) is made by the key rebuild; a file that
  // cannot be written keeps what it has, and its lists read each row's record instead.
  bool copies = true;
  for (std::size_t k = 0; k < decl.keys.size(); ++k) {
    if (sql.createCopySql[k].empty()) continue;
    auto it = indexes.find(SqliteDialect::copyName(decl.keys[k]));
    if (it != indexes.end() && it->second == sql.createCopySql[k]) continue;
    if (!sqlite3_db_readonly(db.db(), "main")) return FileStatus::failure(kKeysDamaged, "Keys must be rebuilt");
    copies = false;
  }
  if (copies != sql.dialect.copies) keysets.clear();
  sql.dialect.copies = copies;
  if (findIndex) {
    bool holds = false;
    if (FileStatus status = findIndex->check(objects, holds); !status.ok()) return status;
    // A file that cannot be written keeps what it has: find looks through the records instead.
    if (!holds && !sqlite3_db_readonly(db.db(), "main"))
      return FileStatus::failure(kKeysDamaged, "Keys must be rebuilt");
  }
  if (keysMarked) return FileStatus::failure(kKeysDamaged, "Keys must be rebuilt");
  return ok();
}

// A file made by a later KX Shell may hold what this one would misread or spoil: it is not opened.
FileStatus SqliteStore::Impl::formatReadable() {
  std::optional<Value> version;
  if (FileStatus s = value("PRAGMA user_version", {}, version); !s.ok()) return s;
  const std::int64_t v = version && version->kind == Value::Kind::Integer ? version->integer : 0;
  if (v <= kSchemaVersion) return ok();
  return FileStatus::failure(kFileError, "Made by a newer KX Shell (format " + std::to_string(v) +
                                             "; this one reads format " + std::to_string(kSchemaVersion) + ")");
}

FileStatus SqliteStore::Impl::applySettings(bool journal) {
  // FULL sync, and a crash is undone by the journal: a DELETE journal, one file to copy; a file
  // that many write while others read (the catalogue) a WAL journal, where no reader waits for a
  // writer (docs/reliability.md). The journal mode is left as it is when it cannot be changed
  // (another process holds the file, or nobody may write its folder).
  if (journal) db.transaction(decl.sharedWrites ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE");
  // A WAL journal that a large write (the key rebuild) made long goes back to this after the
  // next checkpoint.
  db.transaction("PRAGMA journal_size_limit = 67108864");
  return db.exec("PRAGMA synchronous = FULL");
}

// A create that finds the file made: by another KX Shell that started at the same time, and then
// it is the one catalogue, open from here on, as long as it is KX Shell's, whole and empty. Any
// other file is `refused`, and left closed and untouched.
FileStatus SqliteStore::Impl::takeTheOneMade(FileStatus refused) {
  if (!db.isOpen() && !db.open(SQLITE_OPEN_READWRITE).ok()) return refused;
  std::optional<Value> any;
  const std::string anything =
      "SELECT 1 FROM " + sql.table + (decl.memo ? " UNION ALL SELECT 1 FROM " + sql.memoTable : "") + " LIMIT 1";
  if (!checkSchema().ok() || !value(anything, {}, any).ok() || any || !applySettings().ok()) {
    closeDb();
    return refused;
  }
  db.rememberFile();
  warnIfOpenToEveryone(decl.fileName);
  return ok();
}

// ---- Writes

FileStatus SqliteStore::Impl::step(const std::string& text, const std::function<void(sqlite3_stmt*)>& bind) {
  FileStatus status;
  sqlite3_stmt* s = db.statement(text, status);
  if (!s) return status;
  Use use(s);
  bind(s);
  ++db.count;
  if (sqlite3_step(s) == SQLITE_DONE) return ok();
  // A unique key's refusal is error 40; everything else carries SQLite's text.
  if (sqlite3_extended_errcode(db.db()) == SQLITE_CONSTRAINT_UNIQUE)
    return FileStatus::failure(kDuplicateKey, "Duplicate key value");
  return db.error();
}

FileStatus SqliteStore::Impl::write(const std::function<FileStatus()>& body) {
  if (!db.isOpen()) return db.notOpen();
  if (scope.open()) return scope.write(body);
  endSnapshot();
  if (sqlite3_exec(db.db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return db.error();
  FileStatus status = body();
  if (status.ok()) {
    if (sqlite3_exec(db.db(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return ok();
    status = db.error();
  }
  db.transaction("ROLLBACK");
  return status;
}

// The numbered keys' values that are taken are replaced by the next free ones.
FileStatus SqliteStore::Impl::giveNumbers(std::vector<Value>& fields) {
  for (std::size_t k = 0; k < decl.keys.size(); ++k) {
    const KeyDecl& key = decl.keys[k];
    if (!key.numbered) continue;
    Value& v = fields[key.fields[0]];
    std::optional<Value> found;
    if (FileStatus s = value(sql.keys[k].taken, {v}, found); !s.ok()) return s;
    if (!found) continue;
    const Numbering& n = *key.numbered;
    if (FileStatus s = highest(k, n, found); !s.ok()) return s;
    const std::optional<std::int64_t> next = nextNumber(n, found);
    if (!next) return noNumberLeft();
    v = Value::ofInteger(*next);
  }
  return ok();
}

FileStatus SqliteStore::Impl::highest(std::size_t k, const Numbering& range, std::optional<Value>& found) {
  FileStatus status;
  sqlite3_stmt* s =
      withArgs(sql.keys[k].highestIn, {Value::ofInteger(range.lowest), Value::ofInteger(range.highest)}, status);
  if (!s) return status;
  Use use(s);
  found.reset();
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return ok();
  if (rc != SQLITE_ROW) return db.error();
  found = columnValue(s, 0);
  // A highest number that the key gives wrongly would make the next one given out twice.
  if (!(columnValue(s, 1) == *found)) return keyDisagrees(decl.keys[k]);
  return ok();
}

FileStatus SqliteStore::Impl::unchanged(std::int64_t pos, const Row* asRead) {
  if (!asRead) return ok();
  const bool withMemo = asRead->memo.has_value();
  std::optional<Row> stored;
  if (FileStatus s = oneRow(withMemo ? sql.byPositionWithMemoSql : sql.byPositionSql, {Value::ofInteger(pos)}, withMemo,
                            stored, &sql.everyKey);
      !s.ok())
    return s;
  if (!stored || !stillAsRead(*stored, *asRead)) return notAsRead(stored.has_value());
  return ok();
}

FileStatus SqliteStore::Impl::writeMemo(std::int64_t pos, const std::optional<std::string>& memo) {
  if (!decl.memo || !memo) return ok();
  const std::string& text = *memo;
  return step(text.empty() ? sql.memoDeleteSql : sql.memoPutSql, [&](sqlite3_stmt* s) {
    sqlite3_bind_int64(s, 1, pos);
    if (!text.empty()) sqlite3_bind_text(s, 2, text.data(), int(text.size()), SQLITE_TRANSIENT);
  });
}

// ---- SqliteStore

SqliteStore::SqliteStore(FileDecl decl) : impl_(std::make_unique<Impl>(std::move(decl))) {}
SqliteStore::~SqliteStore() = default;

bool SqliteStore::isOpen() const { return impl_->db.isOpen(); }
void SqliteStore::close() {
  impl_->closeDb();
  impl_->scope.reset();
}
long SqliteStore::statements() const { return impl_->db.count; }

bool SqliteStore::sameAsOpened() { return impl_->db.sameFile(); }

bool SqliteStore::mayChange() const {
  const Impl& d = *impl_;
  if (!d.db.isOpen() || sqlite3_db_readonly(d.db.db(), "main") != 0) return false;
  // The effective user's rights, as the writes will meet them; a save also makes its journal
  // beside the file.
  const std::string& file = d.decl.fileName;
  const std::size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  return faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0 &&
         faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

FileStatus SqliteStore::open() {
  Impl& d = *impl_;
  if (d.db.isOpen()) {
    d.endSnapshot();
    FileStatus status = d.checkSchema();
    if (!status.ok() && status.code != kKeysDamaged) d.closeDb();
    return status;
  }
  if (noFileAt(d.decl.fileName)) return FileStatus::failure(kFileNotFound, "File not found");
  if (FileStatus status = linkRefused(d.decl.fileName, false); !status.ok()) return status;
  if (FileStatus status = d.db.open(SQLITE_OPEN_READWRITE); !status.ok()) return status;
  // Damaged keys leave the file open, so that the rebuild can follow.
  FileStatus schema = d.checkSchema();
  if (!schema.ok() && d.db.readOnlyWal()) {
    // A WAL file in a folder nobody may write cannot be read through the shared index beside it:
    // read as it stands instead, which nobody can change while the folder stays so.
    d.closeDb();
    if (FileStatus status = d.db.open(SQLITE_OPEN_READONLY, true); !status.ok()) return status;
    schema = d.checkSchema();
  }
  if (!schema.ok() && schema.code != kKeysDamaged) {
    d.closeDb();
    // A crash while the file was first made leaves a journal that this first read rolled back,
    // down to 0 bytes: there is no file yet, so it is made again.
    if (emptyOwnFile(d.decl.fileName)) return FileStatus::failure(kFileNotFound, "File not found");
    return schema;
  }
  if (FileStatus status = d.applySettings(); !status.ok()) {
    d.closeDb();
    return status;
  }
  d.db.rememberFile();
  d.dataVersion(d.seenVersion);
  warnIfOpenToEveryone(d.decl.fileName);
  return schema;
}

FileStatus SqliteStore::create() {
  Impl& d = *impl_;
  if (d.db.isOpen()) return FileStatus::failure(kFileError, "File is open");
  // Never make a file over one that holds something.
  const FileStatus exists = FileStatus::failure(kFileError, "File already exists");
  if (FileStatus status = linkRefused(d.decl.fileName, true); !status.ok()) return status;
  if (!noFileAt(d.decl.fileName)) return d.takeTheOneMade(exists);
  // A link put in its place meanwhile is refused by SQLite too.
  if (FileStatus status = d.db.open(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW); !status.ok())
    return status;
  auto fail = [&](FileStatus status) {
    d.db.transaction("ROLLBACK");
    d.closeDb();
    return status;
  };
  // The journal mode once the file is made: a new file in WAL mode would hold a header before its
  // schema, which a crash could leave behind as a file that is not KX Shell's.
  if (FileStatus status = d.applySettings(false); !status.ok()) return fail(status);
  // Two KX Shells that start at once both find no file and make one: the second waits here for
  // the first one's transaction, and then finds its tables.
  if (sqlite3_exec(d.db.db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(d.db.error());
  std::vector<std::string> schema = {d.sql.schemaPragmas, d.sql.createTableSql};
  if (d.decl.memo) schema.push_back(d.sql.createMemoSql);
  schema.insert(schema.end(), d.sql.createIndexSql.begin(), d.sql.createIndexSql.end());
  for (const std::string& copy : d.sql.createCopySql)
    if (!copy.empty()) schema.push_back(copy);
  if (d.findIndex)
    for (std::string& text : d.findIndex->createSql()) schema.push_back(std::move(text));
  for (const auto& text : schema)
    if (FileStatus status = d.db.exec(text.c_str()); !status.ok()) {
      d.db.transaction("ROLLBACK");
      return d.takeTheOneMade(status);
    }
  if (sqlite3_exec(d.db.db(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(d.db.error());
  if (FileStatus status = d.applySettings(); !status.ok()) return fail(status);
  d.db.rememberFile();
  if (d.findIndex) d.findIndex->made();
  d.dataVersion(d.seenVersion);
  warnIfOpenToEveryone(d.decl.fileName);
  return ok();
}

FileStatus SqliteStore::buildKeys() {
  Impl& d = *impl_;
  if (!d.db.isOpen()) return d.db.notOpen();
  d.endSnapshot();
  if (sqlite3_exec(d.db.db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return d.db.error();
  FileStatus status;
  for (std::size_t k = 0; k < d.decl.keys.size() && status.ok(); ++k) {
    std::string drop = "DROP INDEX IF EXISTS " + d.decl.keys[k].name;
    status = d.db.exec(drop.c_str());
    if (status.ok()) status = d.db.exec(d.sql.createIndexSql[k].c_str());
    if (status.ok() && !d.sql.createCopySql[k].empty()) {
      drop = "DROP INDEX IF EXISTS " + SqliteDialect::copyName(d.decl.keys[k]);
      status = d.db.exec(drop.c_str());
      if (status.ok()) status = d.db.exec(d.sql.createCopySql[k].c_str());
    }
  }
  if (status.ok() && d.findIndex) status = d.findIndex->build();
  if (status.ok()) status = d.db.exec(d.sql.dropMarkSql.c_str());
  if (status.ok() && sqlite3_exec(d.db.db(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
    if (d.findIndex) d.findIndex->made();
    // The lists' reads made without the copies are made again with them.
    d.sql.dialect.copies = true;
    d.keysets.clear();
    return ok();
  }
  if (status.ok()) status = d.db.error();
  d.db.transaction("ROLLBACK");
  return FileStatus::failure(kFileError, status.text);
}

FileStatus SqliteStore::markKeysDamaged(const std::string& found) {
  Impl& d = *impl_;
  return d.write([&] {
    if (FileStatus s = d.db.exec(d.sql.markTableSql.c_str()); !s.ok()) return s;
    return d.step(d.sql.markSql, [&](sqlite3_stmt* st) {
      sqlite3_bind_text(st, 1, found.data(), int(found.size()), SQLITE_TRANSIENT);
    });
  });
}

FileStatus SqliteStore::scanFields(int key, Direction direction, const KeyBound& from, int limit, FieldSet fields,
                                   RowBatch& rows) {
  Impl& d = *impl_;
  if (!d.db.isOpen()) return d.db.notOpen();
  fields = withKeyFields(d.decl, key, fields);
  auto& keyset = d.keysets.of(key, fields);
  const BatchChoice b = chooseBatch(d.sql.dialect, direction, from);
  if (b.kind == BatchChoice::kNothing) return ok();
  sqlite3_stmt*& s = keyset.kept[b.kind];
  FileStatus status;
  const bool copied = !keyset.checks.index.empty();
  if (!s && !(s = d.db.statement(
                  copied ? d.withCopy(key, fields, keyset.sql.of(b), keyset.checks, b) : keyset.sql.of(b), status)))
    return status;
  int arg = 1;
  for (int i = 0; i < b.values; ++i) bindValue(s, arg++, from.values[i]);
  if (b.withPosition) sqlite3_bind_int64(s, arg++, b.position);
  sqlite3_bind_int64(s, arg, limit);
  ++d.db.count;
  Use use(s);
  const std::size_t n = d.decl.fields.size();
  const KeyDecl& k = d.decl.keys[key];
  // The copy's rows follow the index's, each the same as the index's in its place: one that is
  // not, or one too many or too few, is damage to the one or the other.
  const int mark = sqlite3_column_count(s) - 1;
  const std::size_t first = rows.size();
  std::size_t again = 0;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    if (copied && sqlite3_column_int(s, mark) == 1) {
      if (first + again >= rows.size() || !d.sameRow(s, rows[first + again], fields)) return keyDisagrees(k);
      ++again;
      continue;
    }
    int next = 1;
    Row& row = rows.add();
    fillRow(row, sqlite3_column_int64(s, 0), n, fields, [&](Value& v, int, int col) {
      assignColumn(v, s, col);
      next = col + 1;
    });
    if (const KeyDecl* bad = d.atOdds(s, next, keyset.checks, &k, row.fields)) return keyDisagrees(*bad);
    // The point's own record past an exclusive point: the index holds another position than the
    // record's, and reading on would meet it again and again.
    if (!from.inclusive && !from.atStart() && row.position == from.position) return keyDisagrees(k);
  }
  if (rc != SQLITE_DONE) return d.db.error();
  return copied && first + again != rows.size() ? keyDisagrees(k) : ok();
}

FileStatus SqliteStore::scanFound(const std::string& text, int key, Direction direction, const KeyBound& from,
                                  int limit, FieldSet fields, RowBatch& rows) {
  Impl& d = *impl_;
  if (!d.db.isOpen()) return d.db.notOpen();
  if (!d.findIndex || key != d.decl.find->key) return FileStatus::failure(kFileError, "No find on this key");
  if (text.empty()) return scanFields(key, direction, from, limit, fields, rows);
  return d.findIndex->scan(text, direction, from, limit, withKeyFields(d.decl, key, fields), rows);
}

FileStatus SqliteStore::othersWrote(bool& wrote) {
  Impl& d = *impl_;
  wrote = false;
  if (!d.db.isOpen()) return ok();
  d.endSnapshot();
  // A look, not a wait: a file held by a writer this moment is looked at again next time.
  sqlite3_busy_handler(d.db.db(), nullptr, nullptr);
  std::int64_t version = d.seenVersion;
  const bool read = d.dataVersion(version);
  d.db.restoreBusyHandler();
  if (!read) return ok();
  wrote = version != d.seenVersion;
  d.seenVersion = version;
  return ok();
}

FileStatus SqliteStore::get(std::int64_t position, bool withMemo, std::optional<Row>& row) {
  Impl& d = *impl_;
  return d.oneRow(withMemo ? d.sql.byPositionWithMemoSql : d.sql.byPositionSql, {Value::ofInteger(position)}, withMemo,
                  row, &d.sql.everyKey);
}

FileStatus SqliteStore::fillMemos(std::vector<Row>& rows) {
  Impl& d = *impl_;
  for (Row& row : rows) row.memo = std::string();
  if (!d.decl.memo || rows.empty()) return ok();
  std::string array = "[";
  std::unordered_map<std::int64_t, std::size_t> at;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    array += (i ? "," : "") + std::to_string(rows[i].position);
    at[rows[i].position] = i;
  }
  array += "]";
  FileStatus status;
  sqlite3_stmt* s = d.withArgs(d.sql.memosOfSql, {Value::ofText(array)}, status);
  if (!s) return status;
  Use use(s);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    Value m = columnValue(s, 1);
    if (auto it = at.find(sqlite3_column_int64(s, 0)); it != at.end() && !m.bytes.empty())
      rows[it->second].memo = std::move(m.bytes);
  }
  return rc == SQLITE_DONE ? ok() : d.db.error();
}

void SqliteStore::readingWhole() {
  Impl& d = *impl_;
  // Up to a gigabyte of the file; what SQLite cannot map it reads as before.
  if (d.db.isOpen()) d.db.transaction("PRAGMA mmap_size = 1073741824");
}

FileStatus SqliteStore::digestKeyOrder(int key, std::optional<KeyDigest>& digest) {
  Impl& d = *impl_;
  digest.reset();
  if (!d.db.isOpen()) return d.db.notOpen();
  FileStatus status;
  sqlite3_stmt* s = d.withArgs(d.sql.keyOrderSql[std::size_t(key)], {}, status);
  if (!s) return status;
  Use use(s);
  KeyDigester positions;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) positions.add(sqlite3_column_int64(s, 0));
  if (rc != SQLITE_DONE) return d.db.error();
  digest = positions.done();
  return ok();
}

FileStatus SqliteStore::scanPositions(std::int64_t after, int limit, std::vector<Row>& rows) {
  Impl& d = *impl_;
  rows.clear();
  return d.rows(d.sql.inPositionOrderSql, {Value::ofInteger(after), Value::ofInteger(limit)}, true, rows);
}

FileStatus SqliteStore::find(int key, const std::vector<Value>& values, std::optional<Row>& row) {
  Impl& d = *impl_;
  return d.oneRow(d.sql.keys[key].byValue, values, true, row, &d.sql.keys[key].checks, &d.decl.keys[key]);
}

FileStatus SqliteStore::add(const RecordWrite& record, Row& added) {
  Impl& d = *impl_;
  RecordWrite r = record;
  std::int64_t pos = 0;
  FileStatus status = d.write([&] {
    if (FileStatus s = d.giveNumbers(r.fields); !s.ok()) return s;
    FileStatus s = d.step(d.sql.insertSql, [&](sqlite3_stmt* st) { d.bindFields(st, r); });
    if (!s.ok()) return s;
    pos = sqlite3_last_insert_rowid(d.db.db());
    if (!positionFits(pos)) return noPositionLeft();
    if (d.sql.stampsOnAdd) {
      // The times the clock gave, as stored.
      std::optional<Row> stored;
      if (FileStatus st = d.oneRow(d.sql.byPositionSql, {Value::ofInteger(pos)}, false, stored); !st.ok()) return st;
      if (stored) r.fields = std::move(stored->fields);
    }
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
    FileStatus s = d.step(d.sql.updateSql, [&](sqlite3_stmt* st) {
      d.bindFields(st, record);
      sqlite3_bind_int64(st, int(record.fields.size()) + 1, position);
    });
    if (!s.ok()) return s;
    if (sqlite3_changes(d.db.db()) == 0) return FileStatus::notFound();
    return d.writeMemo(position, record.memo);
  });
}

FileStatus SqliteStore::remove(std::int64_t position, const Row* asRead) {
  Impl& d = *impl_;
  return d.write([&] {
    if (FileStatus s = d.unchanged(position, asRead); !s.ok()) return s;
    auto bindPos = [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, position); };
    FileStatus s = d.step(d.sql.deleteSql, bindPos);
    if (!s.ok()) return s;
    if (sqlite3_changes(d.db.db()) == 0) return FileStatus::notFound();
    return d.decl.memo ? d.step(d.sql.memoDeleteSql, bindPos) : ok();
  });
}

FileStatus SqliteStore::beginWrites() {
  Impl& d = *impl_;
  if (!d.db.isOpen()) return d.db.notOpen();
  if (d.scope.open()) return WriteScope::begunAlready();
  d.endSnapshot();
  if (sqlite3_exec(d.db.db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return d.db.error();
  d.scope.enter();
  return ok();
}

FileStatus SqliteStore::endWrites(bool commit) {
  Impl& d = *impl_;
  if (!d.scope.open()) return WriteScope::noneBegun();
  const WriteScope::Ending end = d.scope.leave(commit);
  if (!end.commit) {
    d.db.transaction("ROLLBACK");
    return end.status;
  }
  if (sqlite3_exec(d.db.db(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return ok();
  FileStatus status = d.db.error();
  d.db.transaction("ROLLBACK");
  return status;
}

FileStatus SqliteStore::put(const Row& row) {
  Impl& d = *impl_;
  return d.write([&] {
    FileStatus s = d.step(d.sql.putSql, [&](sqlite3_stmt* st) {
      sqlite3_bind_int64(st, 1, row.position);
      for (std::size_t i = 0; i < row.fields.size(); ++i) bindValue(st, int(i) + 2, row.fields[i]);
    });
    if (!s.ok()) return s;
    return row.memo && !row.memo->empty() ? d.writeMemo(row.position, row.memo) : ok();
  });
}

FileStatus SqliteStore::checkIntegrity(std::vector<std::string>& problems, std::vector<std::string>&) {
  Impl& d = *impl_;
  if (!d.db.isOpen()) return d.db.notOpen();
  auto lines = [&](const std::string& text, const std::function<void(const std::string&)>& each) {
    FileStatus s;
    sqlite3_stmt* st = d.db.statement(text, s);
    if (!st) return s;
    Use use(st);
    ++d.db.count;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      each(t ? reinterpret_cast<const char*>(t) : "");
    }
    return rc == SQLITE_DONE ? ok() : d.db.error();
  };
  FileStatus s = lines("PRAGMA integrity_check", [&](const std::string& line) {
    if (line != "ok") problems.push_back(line);
  });
  if (s.ok() && d.decl.memo)
    s = lines("SELECT count(*) FROM " + d.sql.memoTable + " m WHERE NOT EXISTS (SELECT 1 FROM " + d.sql.table +
                  " r WHERE r." + kPositionColumn + " = m." + kPositionColumn + ")",
              [&](const std::string& n) {
                if (n != "0") problems.push_back("memos without their record: " + n);
              });
  // The integrity-check of the full-text table is a write: it must not join a snapshot.
  d.endSnapshot();
  if (s.ok() && d.findIndex) s = d.findIndex->checkIntegrity(problems);
  return s;
}

std::unique_ptr<FullCheck> SqliteStore::fullCheck() const { return std::make_unique<SqliteFullCheck>(impl_->decl); }

FileStatus SqliteStore::beginSnapshot() {
  Impl& d = *impl_;
  if (!d.db.isOpen()) return d.db.notOpen();
  if (d.db.inTransaction()) return ok();
  return d.db.control("BEGIN") ? ok() : d.db.error();
}

void SqliteStore::endSnapshot() { impl_->endSnapshot(); }

// ---- The kind: SQLite files in a directory

namespace {

bool isDirectory(const std::string& text) {
  struct stat st;
  return ::stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::unique_ptr<RecordStore>> makeSqliteStores(const std::string& directory,
                                                           const std::vector<FileDecl>& files) {
  std::vector<std::unique_ptr<RecordStore>> out;
  for (FileDecl decl : files) {
    if (!directory.empty()) decl.fileName = directory + "/" + decl.fileName;
    out.push_back(std::make_unique<SqliteStore>(std::move(decl)));
  }
  return out;
}

}  // namespace

extern const StoreKind kSqliteFiles = {
    .name = "files",
    .names = isDirectory,
    .problem = [](const std::string&) { return std::string(); },
    .shown = [](const std::string& directory) { return directory.empty() ? std::string(".") : directory; },
    .make = makeSqliteStores,
};

}  // namespace kx
