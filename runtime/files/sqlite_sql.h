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
// A table whose presence says that a key was found to disagree with its records: the next open
// answers "keys must be rebuilt", and the rebuild drops it. Its rows say what was found.
inline constexpr const char* kKeysDamagedTable = "KX_KEYS_DAMAGED";
// A table of one row: when the full check last found the file whole (seconds since the epoch).
inline constexpr const char* kCheckedTable = "KX_CHECKED";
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
  // CROSS JOIN keeps r the outer loop, on the key's index; t is read by its rowid, the look-up of
  // the record that a read of its other fields makes anyway.
  std::string recordJoin() const override {
    return " CROSS JOIN " + table() + " t ON t." + kPositionColumn + " = r." + kPositionColumn;
  }
  std::string fromRecord(int field) const override { return "t." + column(field); }
  // The key's index looked into by the record's values, IS so that a NULL from outside finds its
  // entry, and text compared exactly too, beside the column's own collation that the index needs.
  std::string hasEntry(const KeyDecl& key, const std::string& of) const override;
  // A key that carries fields has a copy of its index (copyName), which its lists compare with;
  // a file that has none and cannot be given one (nobody may write it) is read as before, each
  // row beside its record.
  std::string onKeyIndex(const KeyDecl& key, FieldSet fields, bool copy) const override;
  static bool hasCopy(const KeyDecl& key) { return !key.carried.empty(); }
  static std::string copyName(const KeyDecl& key) { return key.name + "_COPY"; }
  bool copies = true;  // whether the open found the copies
};

struct SqliteSql {
  explicit SqliteSql(const FileDecl& decl);

  SqliteDialect dialect;
  // The memos of the positions of a JSON array, for a batch read whole.
  std::string memosOfSql;
  std::string table, memoTable, byPositionSql, byPositionWithMemoSql, insertSql, updateSql, deleteSql, putSql,
      memoPutSql, memoDeleteSql;
  // The reads by position check every key for the record's entry.
  KeyChecks everyKey;
  // Every column a read names, without the checks (whose keys the open has yet to look for).
  std::string columnsSql;
  // Every column with the memo, in position order past ?1, at most ?2 rows.
  std::string inPositionOrderSql;
  // Each key's positions in its order, from the key alone.
  std::vector<std::string> keyOrderSql;
  // The stored schema: files made by earlier versions must keep matching it, keys included (an
  // index whose text differs is rebuilt), so the text of every statement here is fixed.
  std::string schemaPragmas, createTableSql, createMemoSql;
  std::vector<std::string> createIndexSql;
  // The copy of each key that has one (SqliteDialect::hasCopy), "" for the others.
  std::vector<std::string> createCopySql;
  struct KeySql {
    // The row with its memo, then what `checks` asks for.
    std::string byValue;
    KeyChecks checks;
    // A numbered key's; highestIn the lowest when downward, with its value as the record holds it.
    std::string taken, highestIn;
  };
  // The marks of damaged keys (kKeysDamagedTable): the table made, a mark in it, dropped.
  std::string markTableSql, markSql, dropMarkSql;
  std::vector<KeySql> keys;
  bool stampsOnAdd = false;  // an add reads the stamps back from the stored row
  // The find index, for a file that declares a find.
  std::optional<SqliteFindSql> find;
};

}  // namespace kx
