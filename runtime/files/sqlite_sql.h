#pragma once
#include <optional>
#include <string>
#include <vector>

#include "runtime/files/keyset_sql.h"
#include "runtime/files/sqlite_find.h"

// The SQL of a data file in an SQLite database, built once from its declaration: the stored
// schema, and the statements of the reads and writes.
namespace kx {

// Stored in every data file's header; a database without it belongs to some other program.
inline constexpr int kApplicationId = 0x4B585348;  // "KXSH"
inline constexpr int kSchemaVersion = 1;
inline constexpr const char* kPositionColumn = "POSITION";
inline constexpr const char* kMemoColumn = "MEMO";
// The time by this machine's clock, as a stamped field holds it: seconds since 1970 UTC, to the
// millisecond (julianday works on every SQLite; unixepoch() is newer than some).
inline constexpr const char* kSqliteClock = "((julianday('now') - 2440587.5) * 86400.0)";

// SQLite's spelling of the keyset queries: numbered parameters ?N, the columns by their declared
// names, a noCase key's column declared COLLATE NOCASE (so a plain comparison folds case), every
// index ending in the rowid, and a value above all bound as the empty blob.
class SqliteDialect final : public SqlDialect {
 public:
  using SqlDialect::SqlDialect;
  std::string table() const override { return decl().label; }
  std::string column(int field) const override { return decl().fields[field].name; }
  std::string positionColumn() const override { return kPositionColumn; }
  std::string keyColumn(const KeyDecl& key, int j) const override { return "r." + column(key.fields[j]); }
  std::string keyParam(const KeyDecl&, int, int mark) const override { return integerParam(mark); }
  std::string integerParam(int mark) const override { return "?" + std::to_string(mark); }
  bool positionInUniqueOrder() const override { return true; }
  // A compound SELECT takes no ORDER BY or LIMIT of its parts: each part is a subquery.
  std::string unionAll(const std::string& first, const std::string& second) const override {
    return "SELECT * FROM (" + first + ") UNION ALL SELECT * FROM (" + second + ")";
  }
  bool bindsAboveAll() const override { return true; }
};

struct SqliteSql {
  explicit SqliteSql(const FileDecl& decl);

  SqliteDialect dialect;
  // The memos of the positions of a JSON array, for a batch read whole.
  std::string memosOfSql;
  std::string table, memoTable, rowSql, rowWithMemoSql, byPositionSql, byPositionWithMemoSql, insertSql, updateSql,
      deleteSql, putSql, memoPutSql, memoDeleteSql;
  // The stored schema: files made by earlier versions must keep matching it, keys included (an
  // index whose text differs is rebuilt), so the text of every statement here is fixed.
  std::string schemaPragmas, createTableSql, createMemoSql;
  std::vector<std::string> createIndexSql;
  struct KeySql {
    std::string byValue;
    std::string taken, highestIn;  // a numbered key's; highestIn the lowest when downward
  };
  std::vector<KeySql> keys;
  bool stampsOnAdd = false;  // an add reads the stamps back from the stored row
  // The find index, for a file that declares a find.
  std::optional<SqliteFindSql> find;
};

}  // namespace kx
