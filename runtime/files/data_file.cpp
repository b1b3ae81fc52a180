#include "runtime/files/data_file.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>

#include "runtime/terminal/cp437.h"

namespace kx {

namespace {

int gErrorCode = kNoError;
std::string gErrorText;

void setError(int code, std::string text) {
  gErrorCode = code;
  gErrorText = text.empty() ? "Unknown error" : std::move(text);
}
void clearError() {
  gErrorCode = kNoError;
  gErrorText.clear();
}

// Stored in every data file's header; a database without it belongs to some other program.
constexpr int kApplicationId = 0x4B585348;  // "KXSH"
constexpr int kSchemaVersion = 1;
constexpr const char* kPositionColumn = "POSITION";
constexpr const char* kMemoColumn = "MEMO";
// SQLite's own default page cache (2000 KiB), restored when a key hint is released.
constexpr int kDefaultCacheKiB = 2000;
// A second KX Shell on the same directory waits this long for the file instead of failing.
constexpr int kBusyTimeoutMs = 2000;
constexpr long long kHintCacheMaxBytes = 64LL << 20;

// A value as SQLite holds it. The cursor keeps key values in this form, so that a value the
// record buffer cannot show (text outside the code page, text in a numeric column) still
// positions exactly.
struct Value {
  int type = SQLITE_NULL;
  std::int64_t i = 0;
  double d = 0;
  std::string s;  // TEXT or BLOB bytes

  static Value integer(std::int64_t v) { return Value{SQLITE_INTEGER, v, 0, {}}; }
  static Value real(double v) { return Value{SQLITE_FLOAT, 0, v, {}}; }
  static Value text(std::string v) { return Value{SQLITE_TEXT, 0, 0, std::move(v)}; }
  // Sorts after every number and every text: the key value of a buffer at its highest.
  static Value aboveAll() { return Value{SQLITE_BLOB, 0, 0, {}}; }
};

Value columnValue(sqlite3_stmt* s, int col) {
  Value v;
  v.type = sqlite3_column_type(s, col);
  switch (v.type) {
    case SQLITE_INTEGER: v.i = sqlite3_column_int64(s, col); break;
    case SQLITE_FLOAT: v.d = sqlite3_column_double(s, col); break;
    case SQLITE_TEXT: {
      const unsigned char* t = sqlite3_column_text(s, col);
      v.s.assign(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s, col));
      break;
    }
    case SQLITE_BLOB: {
      const void* b = sqlite3_column_blob(s, col);
      v.s.assign(static_cast<const char*>(b), sqlite3_column_bytes(s, col));
      break;
    }
    default: break;
  }
  return v;
}

void bindValue(sqlite3_stmt* s, int idx, const Value& v) {
  switch (v.type) {
    case SQLITE_INTEGER: sqlite3_bind_int64(s, idx, v.i); break;
    case SQLITE_FLOAT: sqlite3_bind_double(s, idx, v.d); break;
    case SQLITE_TEXT: sqlite3_bind_text(s, idx, v.s.data(), int(v.s.size()), SQLITE_TRANSIENT); break;
    case SQLITE_BLOB: sqlite3_bind_blob(s, idx, v.s.data(), int(v.s.size()), SQLITE_TRANSIENT); break;
    default: sqlite3_bind_null(s, idx); break;
  }
}

// One record as read: its position, its fields in declaration order, its memo.
struct Row {
  std::int64_t pos = 0;
  std::vector<Value> fields;
  Value memo;
};

// What lies ahead of (or behind) the cursor, once asked: a record, or none.
struct Probe {
  bool known = false;
  std::optional<Row> row;
};

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Resets a statement when the step that uses it is over, whatever way it ends.
class Use {
 public:
  explicit Use(sqlite3_stmt* s) : s_(s) {}
  ~Use() {
    if (s_) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

 private:
  sqlite3_stmt* s_;
};

// ---- Text at the boundary: UTF-8 without trailing blanks in the file, fixed-width code page 437
// in the buffer.

std::string clipBlanks(std::string_view s) {
  auto end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

void fillText(char* dst, int width, std::string_view cp437) {
  std::size_t n = std::min<std::size_t>(cp437.size(), width);
  std::memcpy(dst, cp437.data(), n);
  std::memset(dst + n, ' ', width - n);
}

std::string numberAsText(const Value& v) {
  if (v.type == SQLITE_INTEGER) return std::to_string(v.i);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v.d);
  return buf;
}

std::string textOf(const Value& v) {
  switch (v.type) {
    case SQLITE_TEXT:
    case SQLITE_BLOB: return v.s;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return numberAsText(v);
    default: return {};
  }
}

// A whole number as the buffer holds it: the whole part, within 32 bits. Text is not a number.
std::int32_t decimalOf(const Value& v) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  if (v.type == SQLITE_INTEGER) return std::int32_t(std::clamp<std::int64_t>(v.i, lo, hi));
  if (v.type == SQLITE_FLOAT && !std::isnan(v.d)) return std::int32_t(std::clamp<double>(std::trunc(v.d), lo, hi));
  return 0;
}

double realOf(const Value& v) {
  if (v.type == SQLITE_INTEGER) return double(v.i);
  if (v.type == SQLITE_FLOAT) return v.d;
  return 0.0;
}

// The memo keeps its line breaks as '\n' in both forms; each line is converted on its own so that
// a break never becomes a glyph. Blanks at line ends and empty lines at the end are not stored.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

std::string memoToUtf8(std::string_view cp437) {
  std::string out;
  for (std::string_view line : lines(cp437)) out += cp437ToUtf8(clipBlanks(line)) + '\n';
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string memoFromUtf8(std::string_view utf8, int maxChars) {
  std::string out;
  for (std::string_view line : lines(utf8)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += utf8ToCp437(line) + '\n';
    if (int(out.size()) > maxChars) break;
  }
  if (int(out.size()) > maxChars) out.resize(maxChars);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool sameTextNoCase(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

const char* sqlType(FieldType t) {
  switch (t) {
    case FieldType::Text: return "TEXT";
    case FieldType::Decimal: return "INTEGER";
    case FieldType::Real: return "REAL";
  }
  return "TEXT";
}

}  // namespace

int errorCode() { return gErrorCode; }
const std::string& errorText() { return gErrorText; }

struct DataFile::Impl {
  explicit Impl(FileDecl d) : decl(std::move(d)) { buildSql(); }
  ~Impl() { closeDb(); }

  FileDecl decl;
  sqlite3* db = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
  std::unordered_map<std::string, Statement> statements;  // by SQL text, prepared on first use

  // The cursor: a point in the order of one key, (key values, position), or the start of the key.
  bool cursorSet = false;
  int cursorKey = 0;
  bool atStart = false;
  std::vector<Value> point;
  std::int64_t pointPos = 0;
  bool inclusive = false;  // the point's own record, if any, is ahead and behind
  Probe ahead, behind;
  std::optional<Row> lastRead;  // for stepBack

  std::int64_t current = 0;
  long reads = 0;
  std::optional<std::pair<int, std::string>> injected;
  bool hinted = false;

  // SQL built once from the declaration.
  std::string table, memoTable, selectList, byPositionSql, insertSql, updateSql, deleteSql,
      memoPutSql, memoDeleteSql, createTableSql, createMemoSql;
  std::vector<std::string> createIndexSql;
  struct KeySql {
    std::string first, last, nextSame, nextGreater, prevSame, prevSmaller, byValue;
  };
  std::vector<KeySql> keySql;

  void buildSql();
  bool fieldIsNoCase(int field) const;
  bool fieldInKey(int field) const;

  // ---- SQLite plumbing
  void closeDb();
  sqlite3_stmt* statement(const std::string& sql);
  void sqliteError() { setError(kFileError, db ? sqlite3_errmsg(db) : "File not open"); }
  bool exec(const char* sql);
  bool fetchOne(sqlite3_stmt* s, std::optional<Row>& out);
  bool fetch(const std::string& sql, const std::vector<Value>& args, std::optional<Row>& out);
  bool requireOpen();
  void forgetProbes() {
    ahead = {};
    behind = {};
  }

  // ---- Opening
  bool rememberInode();
  bool sameFileOnDisk() const;
  bool checkSchema();  // sets the error and returns false when the file cannot be used as it is
  bool applySettings();

  // ---- Record buffer
  void toBuffer(const Row& r);
  Value fieldValue(int field) const;
  std::vector<Value> bufferKey(int key) const;
  std::vector<Value> rowKey(const Row& r, int key) const;
  bool bufferMatchesKey(const Row& r, int key) const;
  void bindFields(sqlite3_stmt* s) const;
  std::string memoText() const;

  // ---- Cursor
  bool probe(bool forward, Probe& p);
  void moveTo(int key, std::vector<Value> values, std::int64_t pos, bool incl);
  void read(bool forward);
  void take(const Row& row);  // into the buffer, and current
  void getOne(const std::string& sql, const std::vector<Value>& args);

  // ---- Writes: each in one transaction that commits all or nothing.
  std::optional<std::pair<int, std::string>> writeError;
  void write(const std::function<bool()>& body);
  bool step(sqlite3_stmt* s, const std::function<void(sqlite3_stmt*)>& bind);
  bool refuse(int code, std::string text);  // stops the write with this error; returns false
  bool writeMemo(std::int64_t pos);
};

void DataFile::Impl::buildSql() {
  table = decl.label;
  const std::string r = "r.";
  selectList = "SELECT r." + std::string(kPositionColumn);
  for (const auto& f : decl.fields) selectList += ", r." + f.name;
  if (decl.memo) {
    memoTable = decl.memo->name;
    selectList += ", m." + std::string(kMemoColumn) + " FROM " + table + " r LEFT JOIN " + memoTable +
                  " m ON m." + kPositionColumn + " = r." + kPositionColumn;
  } else {
    selectList += " FROM " + table + " r";
  }
  byPositionSql = selectList + " WHERE r." + kPositionColumn + " = ?";

  std::string cols, marks, sets;
  for (std::size_t i = 0; i < decl.fields.size(); ++i) {
    const auto& f = decl.fields[i];
    cols += (i ? ", " : "") + f.name;
    marks += i ? ", ?" : "?";
    sets += (i ? ", " : "") + f.name + " = ?";
  }
  insertSql = "INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")";
  updateSql = "UPDATE " + table + " SET " + sets + " WHERE " + kPositionColumn + " = ?";
  deleteSql = "DELETE FROM " + table + " WHERE " + kPositionColumn + " = ?";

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
    std::string list, eq, asc, desc, marksK;
    for (std::size_t j = 0; j < k.fields.size(); ++j) {
      const std::string& name = decl.fields[k.fields[j]].name;
      list += (j ? ", " : "") + name;
      eq += (j ? " AND r." : "r.") + name + " = ?";
      asc += r + name + ", ";
      desc += r + name + " DESC, ";
      marksK += j ? ", ?" : "?";
    }
    createIndexSql.push_back(std::string(k.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + k.name +
                             " ON " + table + " (" + list + ")");
    // A row value only where the key has several columns: the plain comparison keeps the
    // column's collation and its index.
    std::string lhs = "r." + decl.fields[k.fields[0]].name, rhs = "?";
    if (k.fields.size() > 1) {
      lhs = "(r.";
      for (std::size_t j = 0; j < k.fields.size(); ++j) lhs += (j ? ", r." : "") + decl.fields[k.fields[j]].name;
      lhs += ")";
      rhs = "(" + marksK + ")";
    }
    std::string orderAsc = " ORDER BY " + asc + "r." + kPositionColumn + " LIMIT 1";
    std::string orderDesc = " ORDER BY " + desc + "r." + kPositionColumn + " DESC LIMIT 1";
    std::string pos = std::string("r.") + kPositionColumn;
    KeySql ks;
    ks.first = selectList + orderAsc;
    ks.last = selectList + orderDesc;
    ks.nextSame = selectList + " WHERE " + eq + " AND " + pos + " >= ?" + orderAsc;
    ks.nextGreater = selectList + " WHERE " + lhs + " > " + rhs + orderAsc;
    ks.prevSame = selectList + " WHERE " + eq + " AND " + pos + " <= ?" + orderDesc;
    ks.prevSmaller = selectList + " WHERE " + lhs + " < " + rhs + orderDesc;
    ks.byValue = selectList + " WHERE " + eq + " ORDER BY " + pos + " LIMIT 1";
    keySql.push_back(std::move(ks));
  }
}

bool DataFile::Impl::fieldIsNoCase(int field) const {
  if (decl.fields[field].type != FieldType::Text) return false;
  for (const auto& k : decl.keys)
    if (k.noCase && std::find(k.fields.begin(), k.fields.end(), field) != k.fields.end()) return true;
  return false;
}

bool DataFile::Impl::fieldInKey(int field) const {
  for (const auto& k : decl.keys)
    if (std::find(k.fields.begin(), k.fields.end(), field) != k.fields.end()) return true;
  return false;
}

void DataFile::Impl::closeDb() {
  statements.clear();
  if (db) sqlite3_close_v2(db);
  db = nullptr;
  cursorSet = false;
  forgetProbes();
  lastRead.reset();
  current = 0;
  hinted = false;
}

sqlite3_stmt* DataFile::Impl::statement(const std::string& sql) {
  auto it = statements.find(sql);
  if (it != statements.end()) return it->second.get();
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    sqliteError();
    sqlite3_finalize(s);
    return nullptr;
  }
  statements.emplace(sql, Statement(s));
  return s;
}

bool DataFile::Impl::exec(const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  sqliteError();
  return false;
}

bool DataFile::Impl::fetchOne(sqlite3_stmt* s, std::optional<Row>& out) {
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) {
    out.reset();
    return true;
  }
  if (rc != SQLITE_ROW) {
    sqliteError();
    return false;
  }
  Row row;
  row.pos = sqlite3_column_int64(s, 0);
  for (std::size_t i = 0; i < decl.fields.size(); ++i) row.fields.push_back(columnValue(s, int(i) + 1));
  if (decl.memo) row.memo = columnValue(s, int(decl.fields.size()) + 1);
  out = std::move(row);
  return true;
}

bool DataFile::Impl::fetch(const std::string& sql, const std::vector<Value>& args, std::optional<Row>& out) {
  sqlite3_stmt* s = statement(sql);
  if (!s) return false;
  Use use(s);
  for (std::size_t i = 0; i < args.size(); ++i) bindValue(s, int(i) + 1, args[i]);
  return fetchOne(s, out);
}

bool DataFile::Impl::requireOpen() {
  if (db) return true;
  setError(kFileError, "File not open");
  return false;
}

// ---- Opening

bool DataFile::Impl::rememberInode() {
  struct stat st;
  if (::stat(decl.fileName.c_str(), &st) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

bool DataFile::Impl::sameFileOnDisk() const {
  struct stat st;
  return ::stat(decl.fileName.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode &&
         st.st_size > 0;
}

bool DataFile::Impl::checkSchema() {
  // SQLite opens lazily: this first read is where a file that is no database shows.
  sqlite3_stmt* s = statement("PRAGMA application_id");
  if (!s) return false;
  int appId = 0;
  {
    Use use(s);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) {
      sqliteError();
      return false;
    }
    appId = sqlite3_column_int(s, 0);
  }
  if (appId != kApplicationId) {
    setError(kFileError, "Not a KX Shell data file");
    return false;
  }

  s = statement("SELECT type, name, sql FROM sqlite_schema WHERE type IN ('table', 'index')");
  if (!s) return false;
  bool haveTable = false, haveMemo = false;
  std::map<std::string, std::string> indexes;
  {
    Use use(s);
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
    if (rc != SQLITE_DONE) {
      sqliteError();
      return false;
    }
  }
  // Preparing the read gives SQLite's own words for a missing table or column.
  if (!haveTable) {
    if (statement("SELECT 1 FROM " + table)) setError(kFileError, "no such table: " + table);
    return false;
  }
  if (decl.memo && !haveMemo) {
    setError(kMemoMissing, "Memo table missing");
    return false;
  }
  if (!statement(byPositionSql)) return false;
  for (std::size_t k = 0; k < decl.keys.size(); ++k) {
    auto it = indexes.find(decl.keys[k].name);
    if (it == indexes.end() || it->second != createIndexSql[k]) {
      setError(kKeysDamaged, "Keys must be rebuilt");
      return false;
    }
  }
  return true;
}

bool DataFile::Impl::applySettings() {
  // DELETE journal with FULL sync: one file to copy, and a crash is undone by the journal. The
  // journal mode is left as it is when it cannot be changed (another process holds the file).
  sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
  return exec("PRAGMA synchronous = FULL");
}

// ---- Record buffer

void DataFile::Impl::toBuffer(const Row& row) {
  for (std::size_t i = 0; i < decl.fields.size(); ++i) {
    const FieldDecl& f = decl.fields[i];
    const Value& v = row.fields[i];
    switch (f.type) {
      case FieldType::Text: fillText(static_cast<char*>(f.data), f.width, utf8ToCp437(textOf(v))); break;
      case FieldType::Decimal: *static_cast<std::int32_t*>(f.data) = decimalOf(v); break;
      case FieldType::Real: *static_cast<double*>(f.data) = realOf(v); break;
    }
  }
  if (decl.memo) {
    const Value& m = row.memo;
    *decl.memo->data = (m.type == SQLITE_TEXT || m.type == SQLITE_BLOB) ? memoFromUtf8(m.s, decl.memo->maxChars)
                                                                         : std::string();
  }
}

Value DataFile::Impl::fieldValue(int field) const {
  const FieldDecl& f = decl.fields[field];
  switch (f.type) {
    case FieldType::Text: {
      std::string_view t(static_cast<const char*>(f.data), f.width);
      return Value::text(cp437ToUtf8(clipBlanks(t)));
    }
    case FieldType::Decimal: return Value::integer(*static_cast<const std::int32_t*>(f.data));
    case FieldType::Real: return Value::real(*static_cast<const double*>(f.data));
  }
  return {};
}

std::vector<Value> DataFile::Impl::bufferKey(int key) const {
  std::vector<Value> out;
  for (int field : decl.keys[key].fields) {
    const FieldDecl& f = decl.fields[field];
    const char* t = static_cast<const char*>(f.data);
    if (f.type == FieldType::Text && std::all_of(t, t + f.width, [](char c) { return c == '\xFF'; }))
      out.push_back(Value::aboveAll());  // clearHigh: past every stored text
    else
      out.push_back(fieldValue(field));
  }
  return out;
}

std::vector<Value> DataFile::Impl::rowKey(const Row& row, int key) const {
  std::vector<Value> out;
  for (int field : decl.keys[key].fields) out.push_back(row.fields[field]);
  return out;
}

// Whether the key fields of the buffer are the key of this record as the buffer would show it.
bool DataFile::Impl::bufferMatchesKey(const Row& row, int key) const {
  const KeyDecl& k = decl.keys[key];
  for (int field : k.fields) {
    const FieldDecl& f = decl.fields[field];
    const Value& v = row.fields[field];
    switch (f.type) {
      case FieldType::Text: {
        std::string shown(f.width, ' ');
        fillText(shown.data(), f.width, utf8ToCp437(textOf(v)));
        std::string_view have(static_cast<const char*>(f.data), f.width);
        if (k.noCase ? !sameTextNoCase(shown, have) : shown != have) return false;
        break;
      }
      case FieldType::Decimal:
        if (decimalOf(v) != *static_cast<const std::int32_t*>(f.data)) return false;
        break;
      case FieldType::Real:
        if (realOf(v) != *static_cast<const double*>(f.data)) return false;
        break;
    }
  }
  return true;
}

void DataFile::Impl::bindFields(sqlite3_stmt* s) const {
  for (std::size_t i = 0; i < decl.fields.size(); ++i) bindValue(s, int(i) + 1, fieldValue(int(i)));
}

std::string DataFile::Impl::memoText() const { return memoToUtf8(*decl.memo->data); }

// ---- Cursor

// The record next to the cursor in one direction, asked of the file once and kept until the
// cursor moves or the file is written, so that an end test and the read after it cost one query.
bool DataFile::Impl::probe(bool forward, Probe& p) {
  if (p.known) return true;
  const KeySql& ks = keySql[cursorKey];
  std::optional<Row> row;
  if (atStart) {
    if (!fetch(forward ? ks.first : ks.last, {}, row)) return false;
  } else {
    // Two steps, so a long run of equal keys costs nothing: the same key value on the far side
    // of the position, then the next key value.
    bool minusInfinity = pointPos == std::numeric_limits<std::int64_t>::min();
    if (forward || !minusInfinity) {
      std::vector<Value> args = point;
      std::int64_t bound = pointPos;
      if (!inclusive) bound += forward ? 1 : -1;
      args.push_back(Value::integer(bound));
      if (!fetch(forward ? ks.nextSame : ks.prevSame, args, row)) return false;
    }
    if (!row && !fetch(forward ? ks.nextGreater : ks.prevSmaller, point, row)) return false;
  }
  p.known = true;
  p.row = std::move(row);
  return true;
}

void DataFile::Impl::moveTo(int key, std::vector<Value> values, std::int64_t pos, bool incl) {
  cursorSet = true;
  cursorKey = key;
  atStart = false;
  point = std::move(values);
  pointPos = pos;
  inclusive = incl;
  forgetProbes();
}

void DataFile::Impl::read(bool forward) {
  if (!requireOpen()) return;
  if (!cursorSet) {
    setError(kFileError, "No key position set");
    return;
  }
  Probe& p = forward ? ahead : behind;
  if (!probe(forward, p)) return;
  if (!p.row) {
    setError(kRecordNotFound, "Record not found");
    return;
  }
  Row row = std::move(*p.row);
  take(row);
  moveTo(cursorKey, rowKey(row, cursorKey), row.pos, false);
  lastRead = std::move(row);
}

void DataFile::Impl::take(const Row& row) {
  toBuffer(row);
  current = row.pos;
  ++reads;
  clearError();
}

// A read outside the cursor: the record found becomes current, the cursor stays where it is.
void DataFile::Impl::getOne(const std::string& sql, const std::vector<Value>& args) {
  std::optional<Row> row;
  if (!fetch(sql, args, row)) return;
  if (!row) {
    setError(kRecordNotFound, "Record not found");
    return;
  }
  take(*row);
}

// ---- Writes

bool DataFile::Impl::refuse(int code, std::string text) {
  writeError = {code, std::move(text)};
  return false;
}

bool DataFile::Impl::step(sqlite3_stmt* s, const std::function<void(sqlite3_stmt*)>& bind) {
  if (!s) return refuse(errorCode(), errorText());
  Use use(s);
  bind(s);
  if (sqlite3_step(s) == SQLITE_DONE) return true;
  // A unique key's refusal is error 40; everything else carries SQLite's text.
  if (sqlite3_extended_errcode(db) == SQLITE_CONSTRAINT_UNIQUE) return refuse(kDuplicateKey, "Duplicate key value");
  return refuse(kFileError, sqlite3_errmsg(db));
}

void DataFile::Impl::write(const std::function<bool()>& body) {
  if (!requireOpen()) return;
  if (injected) {
    setError(injected->first, injected->second);
    injected.reset();
    return;
  }
  forgetProbes();
  lastRead.reset();
  if (!exec("BEGIN IMMEDIATE")) return;
  writeError.reset();
  if (body()) {
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
      clearError();
      return;
    }
    refuse(kFileError, sqlite3_errmsg(db));
  }
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  setError(writeError->first, writeError->second);
}

bool DataFile::Impl::writeMemo(std::int64_t pos) {
  if (!decl.memo) return true;
  std::string text = memoText();
  return step(statement(text.empty() ? memoDeleteSql : memoPutSql), [&](sqlite3_stmt* s) {
    sqlite3_bind_int64(s, 1, pos);
    if (!text.empty()) sqlite3_bind_text(s, 2, text.data(), int(text.size()), SQLITE_TRANSIENT);
  });
}

// ---- DataFile

DataFile::DataFile(FileDecl decl) : impl_(std::make_unique<Impl>(std::move(decl))) {}
DataFile::~DataFile() = default;

const std::string& DataFile::name() const { return impl_->decl.fileName; }
const FileDecl& DataFile::decl() const { return impl_->decl; }
bool DataFile::isOpen() const { return impl_->db != nullptr; }

void DataFile::close() { impl_->closeDb(); }

void DataFile::open() {
  Impl& d = *impl_;
  if (d.db) {
    // Open already: look again, cheaply, in case the file was damaged or replaced meanwhile.
    if (d.sameFileOnDisk()) {
      if (d.checkSchema())
        clearError();
      else if (errorCode() != kKeysDamaged)
        d.closeDb();
      return;
    }
    d.closeDb();
  }
  struct stat st;
  if (::stat(d.decl.fileName.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_size == 0)) {
    setError(kFileNotFound, "File not found");
    return;
  }
  if (sqlite3_open_v2(d.decl.fileName.c_str(), &d.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    d.sqliteError();
    d.closeDb();
    return;
  }
  sqlite3_busy_timeout(d.db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(d.db, 1);
  // Damaged keys leave the file open, so that the rebuild can follow.
  bool usable = d.checkSchema();
  if (!usable && errorCode() != kKeysDamaged) {
    d.closeDb();
    // A crash while the file was first made leaves a journal that this first read rolled back,
    // down to 0 bytes: there is no file yet, so it is made again.
    if (::stat(d.decl.fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
      setError(kFileNotFound, "File not found");
    return;
  }
  if (!d.applySettings()) {
    d.closeDb();
    return;
  }
  d.rememberInode();
  if (usable)
    clearError();
  else
    setError(kKeysDamaged, "Keys must be rebuilt");
}

void DataFile::create() {
  Impl& d = *impl_;
  if (d.db) {
    setError(kFileError, "File is open");
    return;
  }
  struct stat st;
  if (::stat(d.decl.fileName.c_str(), &st) == 0 && !(S_ISREG(st.st_mode) && st.st_size == 0)) {
    // Never make a file over one that holds something.
    setError(kFileError, "File already exists");
    return;
  }
  if (sqlite3_open_v2(d.decl.fileName.c_str(), &d.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    d.sqliteError();
    d.closeDb();
    return;
  }
  sqlite3_busy_timeout(d.db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(d.db, 1);
  auto fail = [&] {
    std::string text = errorText();
    int code = errorCode();
    sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
    d.closeDb();
    setError(code, text);
  };
  if (!d.applySettings() || !d.exec("BEGIN IMMEDIATE")) return fail();
  std::string pragmas = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                        "; PRAGMA user_version = " + std::to_string(kSchemaVersion);
  if (!d.exec(pragmas.c_str()) || !d.exec(d.createTableSql.c_str())) return fail();
  if (d.decl.memo && !d.exec(d.createMemoSql.c_str())) return fail();
  for (const auto& sql : d.createIndexSql)
    if (!d.exec(sql.c_str())) return fail();
  if (!d.exec("COMMIT")) return fail();
  d.rememberInode();
  clearError();
}

void DataFile::buildKeys() {
  Impl& d = *impl_;
  if (!d.requireOpen() || !d.exec("BEGIN IMMEDIATE")) return;
  for (std::size_t k = 0; k < d.decl.keys.size(); ++k) {
    std::string drop = "DROP INDEX IF EXISTS " + d.decl.keys[k].name;
    if (!d.exec(drop.c_str()) || !d.exec(d.createIndexSql[k].c_str())) {
      std::string text = errorText();
      sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
      setError(kFileError, text);
      return;
    }
  }
  if (!d.exec("COMMIT")) {
    std::string text = errorText();
    sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
    setError(kFileError, text);
    return;
  }
  d.forgetProbes();
  clearError();
}

void DataFile::setToStart(KeyId key) {
  Impl& d = *impl_;
  if (!d.requireOpen()) return;
  d.moveTo(key.index, {}, 0, false);
  d.atStart = true;
  d.lastRead.reset();
  clearError();
}

void DataFile::setToKey(KeyId key) {
  Impl& d = *impl_;
  if (!d.requireOpen()) return;
  d.moveTo(key.index, d.bufferKey(key.index), std::numeric_limits<std::int64_t>::min(), true);
  d.lastRead.reset();
  clearError();
}

void DataFile::setToKey(KeyId key, std::int32_t pos) {
  Impl& d = *impl_;
  if (!d.requireOpen()) return;
  d.lastRead.reset();
  if (pos > 0) {
    // Most often the point is a record the caller read: then its stored key positions exactly,
    // even where the buffer could not show it, and the record is what lies on both sides.
    std::optional<Row> row;
    if (!d.fetch(d.byPositionSql, {Value::integer(pos)}, row)) return;
    if (row && d.bufferMatchesKey(*row, key.index)) {
      d.moveTo(key.index, d.rowKey(*row, key.index), pos, true);
      d.ahead = {true, row};
      d.behind = {true, std::move(row)};
      clearError();
      return;
    }
  }
  d.moveTo(key.index, d.bufferKey(key.index), pos, true);
  clearError();
}

void DataFile::next() { impl_->read(true); }
void DataFile::previous() { impl_->read(false); }

bool DataFile::atEnd() {
  Impl& d = *impl_;
  if (!d.db || !d.cursorSet) return true;
  return !d.probe(true, d.ahead) || !d.ahead.row;
}

bool DataFile::atBeginning() {
  Impl& d = *impl_;
  if (!d.db || !d.cursorSet) return true;
  return !d.probe(false, d.behind) || !d.behind.row;
}

void DataFile::stepBack() {
  Impl& d = *impl_;
  if (!d.lastRead) return;
  Row row = *d.lastRead;
  d.moveTo(d.cursorKey, d.rowKey(row, d.cursorKey), row.pos, true);
  d.ahead = {true, row};
  d.behind = {true, std::move(row)};
}

std::int32_t DataFile::position() const { return std::int32_t(impl_->current); }

void DataFile::get(std::int32_t pos) {
  Impl& d = *impl_;
  if (!d.requireOpen()) return;
  if (pos == 0) {
    d.current = 0;
    clearError();
    return;
  }
  d.getOne(d.byPositionSql, {Value::integer(pos)});
}

void DataFile::get(KeyId key) {
  Impl& d = *impl_;
  if (!d.requireOpen()) return;
  d.getOne(d.keySql[key.index].byValue, d.bufferKey(key.index));
}

void DataFile::add() {
  Impl& d = *impl_;
  std::int64_t pos = 0;
  d.write([&] {
    if (!d.step(d.statement(d.insertSql), [&](sqlite3_stmt* s) { d.bindFields(s); })) return false;
    pos = sqlite3_last_insert_rowid(d.db);
    // Positions are 32 bits wide in the program: never hand out one that does not fit.
    if (pos > std::numeric_limits<std::int32_t>::max()) return d.refuse(kFileError, "No record positions left");
    return d.writeMemo(pos);
  });
  if (errorCode() == kNoError) d.current = pos;
}

void DataFile::change() {
  Impl& d = *impl_;
  d.write([&] {
    if (d.current == 0) return d.refuse(kRecordNotFound, "No current record");
    if (!d.step(d.statement(d.updateSql), [&](sqlite3_stmt* s) {
          d.bindFields(s);
          sqlite3_bind_int64(s, int(d.decl.fields.size()) + 1, d.current);
        }))
      return false;
    if (sqlite3_changes(d.db) == 0) return d.refuse(kRecordNotFound, "Record not found");
    return d.writeMemo(d.current);
  });
}

void DataFile::remove() {
  Impl& d = *impl_;
  d.write([&] {
    if (d.current == 0) return d.refuse(kRecordNotFound, "No current record");
    auto bindPos = [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, d.current); };
    if (!d.step(d.statement(d.deleteSql), bindPos)) return false;
    if (sqlite3_changes(d.db) == 0) return d.refuse(kRecordNotFound, "Record not found");
    return !d.decl.memo || d.step(d.statement(d.memoDeleteSql), bindPos);
  });
  if (errorCode() == kNoError) d.current = 0;
}

namespace {

enum class Fill { Empty, Low, High };

void fillBuffer(const FileDecl& decl, Fill how) {
  for (const FieldDecl& f : decl.fields) {
    switch (f.type) {
      case FieldType::Text:
        std::memset(f.data, how == Fill::High ? 0xFF : ' ', f.width);
        break;
      case FieldType::Decimal:
        *static_cast<std::int32_t*>(f.data) = how == Fill::Empty ? 0
                                              : how == Fill::Low ? std::numeric_limits<std::int32_t>::min()
                                                                 : std::numeric_limits<std::int32_t>::max();
        break;
      case FieldType::Real: {
        double inf = std::numeric_limits<double>::infinity();
        *static_cast<double*>(f.data) = how == Fill::Empty ? 0.0 : how == Fill::Low ? -inf : inf;
        break;
      }
    }
  }
  if (decl.memo) decl.memo->data->clear();
}

}  // namespace

void DataFile::clear() { fillBuffer(impl_->decl, Fill::Empty); }
void DataFile::clearLow() { fillBuffer(impl_->decl, Fill::Low); }
void DataFile::clearHigh() { fillBuffer(impl_->decl, Fill::High); }

// The hint raises the page cache so that `share` of the file's pages can stay in memory while a
// list is open (never below SQLite's default, never above 64 MiB); the release puts the default
// back. Nothing depends on it but speed.
void DataFile::keyHint(KeyId, double share) {
  Impl& d = *impl_;
  if (!d.db || !(share > 0)) return;
  long long pages = 0, pageSize = 4096;
  if (sqlite3_stmt* s = d.statement("PRAGMA page_count")) {
    Use use(s);
    if (sqlite3_step(s) == SQLITE_ROW) pages = sqlite3_column_int64(s, 0);
  }
  if (sqlite3_stmt* s = d.statement("PRAGMA page_size")) {
    Use use(s);
    if (sqlite3_step(s) == SQLITE_ROW) pageSize = std::max<long long>(512, sqlite3_column_int64(s, 0));
  }
  long long want = std::min<long long>(std::llround(std::ceil(pages * std::min(share, 1.0))),
                                       kHintCacheMaxBytes / pageSize);
  if (want * pageSize <= kDefaultCacheKiB * 1024LL) return;
  std::string sql = "PRAGMA cache_size = " + std::to_string(want);
  sqlite3_exec(d.db, sql.c_str(), nullptr, nullptr, nullptr);
  d.hinted = true;
}

void DataFile::releaseHint() {
  Impl& d = *impl_;
  if (!d.db || !d.hinted) return;
  std::string sql = "PRAGMA cache_size = -" + std::to_string(kDefaultCacheKiB);
  sqlite3_exec(d.db, sql.c_str(), nullptr, nullptr, nullptr);
  d.hinted = false;
}

long DataFile::readCount() const { return impl_->reads; }

void DataFile::failNextWrite(int code, const std::string& text) { impl_->injected = {code, text}; }

}  // namespace kx
