#include "runtime/files/sqlite_sql.h"

#include <algorithm>

namespace kx {

namespace {

const char* sqlType(FieldType t) {
  switch (t) {
    case FieldType::Text: return "TEXT";
    case FieldType::Decimal: return "INTEGER";
    case FieldType::Real: return "REAL";
  }
  return "TEXT";
}

bool inKey(const FileDecl& decl, int field, bool noCaseOnly) {
  for (const auto& k : decl.keys)
    if ((!noCaseOnly || k.noCase) && std::find(k.fields.begin(), k.fields.end(), field) != k.fields.end()) return true;
  return false;
}

}  // namespace

std::string SqliteDialect::hasEntry(const KeyDecl& key, const std::string& of) const {
  std::string where;
  for (int f : key.fields) {
    const std::string c = column(f), theirs = of + "." + c;
    where += "i." + c + " IS " + theirs + " AND ";
    if (decl().fields[f].type == FieldType::Text && key.noCase)
      where += "i." + c + " IS " + theirs + " COLLATE BINARY AND ";
  }
  return "EXISTS (SELECT 1 FROM " + table() + " i INDEXED BY " + key.name + " WHERE " + where + "i." + kPositionColumn +
         " = " + of + "." + kPositionColumn + ")";
}

std::string SqliteDialect::onKeyIndex(const KeyDecl& key, FieldSet fields, bool copy) const {
  if (!copies || !hasCopy(key) || !FieldSet::of(key.fields).with(FieldSet::of(key.carried)).covers(fields)) return {};
  return " INDEXED BY " + (copy ? copyName(key) : key.name);
}

SqliteSql::SqliteSql(const FileDecl& decl) : dialect(decl) {
  table = decl.label;
  const std::string pos = std::string("r.") + kPositionColumn;
  std::string select = "SELECT " + pos;
  for (const auto& f : decl.fields) select += ", r." + f.name;
  if (decl.memo) memoTable = decl.memo->name;
  // Every field, then the memo where asked, then what `checks` asks for.
  auto rowOf = [&](bool withMemo, const KeyChecks& checks) {
    if (!withMemo || !decl.memo) return select + checks.columns + " FROM " + table + " r";
    return select + ", m." + kMemoColumn + checks.columns + " FROM " + table + " r LEFT JOIN " + memoTable +
           " m ON m." + kPositionColumn + " = " + pos;
  };
  if (decl.memo)
    memosOfSql = std::string("SELECT ") + kPositionColumn + ", " + kMemoColumn + " FROM " + memoTable + " WHERE " +
                 kPositionColumn + " IN (SELECT value FROM json_each(?))";
  const FieldSet all = FieldSet::first(decl.fields.size());
  everyKey = keyChecks(dialect, all, nullptr, true);
  byPositionSql = rowOf(false, everyKey) + " WHERE " + pos + " = ?";
  byPositionWithMemoSql = rowOf(true, everyKey) + " WHERE " + pos + " = ?";
  columnsSql = rowOf(true, KeyChecks{}) + " WHERE " + pos + " = ?";
  inPositionOrderSql = rowOf(true, KeyChecks{}) + " WHERE " + pos + " > ?1 ORDER BY " + pos + " LIMIT ?2";
  for (const auto& k : decl.keys) {
    std::string order;
    for (std::size_t j = 0; j < k.fields.size(); ++j) order += dialect.keyColumn(k, int(j)) + ", ";
    keyOrderSql.push_back("SELECT " + pos + " FROM " + table + " r ORDER BY " + order + pos);
  }
  // A read by a key's value: the key's fields from the key, the others and the memo from the
  // record joined (KeyChecks), then what the checks ask for.
  auto rowOfKey = [&](const KeyChecks& checks) {
    std::string row = "SELECT " + pos;
    for (std::size_t i = 0; i < decl.fields.size(); ++i) {
      const auto& key = checks.scanned->fields;
      row += (std::find(key.begin(), key.end(), int(i)) != key.end() ? ", r." : ", t.") + decl.fields[i].name;
    }
    if (decl.memo) row += ", m." + std::string(kMemoColumn);
    row += checks.columns + " FROM " + table + " r" + checks.join;
    if (decl.memo) row += " LEFT JOIN " + memoTable + " m ON m." + kPositionColumn + " = " + pos;
    return row;
  };

  // Field i is parameter ?i+1 of an add and a change; a stamped field takes the clock in its place
  // (a gap in the numbers is allowed).
  std::string cols, marks, addMarks, sets;
  for (std::size_t i = 0; i < decl.fields.size(); ++i) {
    const auto& f = decl.fields[i];
    const std::string mark = "?" + std::to_string(i + 1);
    cols += (i ? ", " : "") + f.name;
    marks += i ? ", ?" : "?";
    addMarks += (i ? ", " : "") + (f.stamp == Stamp::OnAdd ? std::string(kSqliteClock) : mark);
    // What the add stamped stays as it was stored.
    const std::string set = f.stamp == Stamp::OnChange ? std::string(kSqliteClock)
                            : f.stamp == Stamp::OnAdd  ? f.name
                                                       : mark;
    sets += (i ? ", " : "") + f.name + " = " + set;
    stampsOnAdd = stampsOnAdd || f.stamp == Stamp::OnAdd;
  }
  insertSql = "INSERT INTO " + table + " (" + cols + ") VALUES (" + addMarks + ")";
  putSql = "INSERT INTO " + table + " (" + kPositionColumn + ", " + cols + ") VALUES (?, " + marks + ")";
  updateSql = "UPDATE " + table + " SET " + sets + " WHERE " + kPositionColumn + " = ?" +
              std::to_string(decl.fields.size() + 1);
  deleteSql = "DELETE FROM " + table + " WHERE " + kPositionColumn + " = ?";

  schemaPragmas = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                  "; PRAGMA user_version = " + std::to_string(kSchemaVersion);
  createTableSql = "CREATE TABLE " + table + " (" + kPositionColumn + " INTEGER PRIMARY KEY AUTOINCREMENT";
  for (std::size_t i = 0; i < decl.fields.size(); ++i) {
    const auto& f = decl.fields[i];
    createTableSql += ", " + f.name + " " + sqlType(f.type);
    // Key columns never hold NULL: a NULL compares with nothing and would fall out of the order.
    if (inKey(decl, int(i), false)) createTableSql += " NOT NULL";
    createTableSql += f.type == FieldType::Text ? " DEFAULT ''" : " DEFAULT 0";
    // On the column itself, so that the index and every comparison and ORDER BY share it.
    if (f.type == FieldType::Text && inKey(decl, int(i), true)) createTableSql += " COLLATE NOCASE";
  }
  createTableSql += ")";

  if (decl.memo) {
    memoPutSql =
        "INSERT OR REPLACE INTO " + memoTable + " (" + kPositionColumn + ", " + kMemoColumn + ") VALUES (?, ?)";
    memoDeleteSql = "DELETE FROM " + memoTable + " WHERE " + kPositionColumn + " = ?";
    createMemoSql =
        "CREATE TABLE " + memoTable + " (" + kPositionColumn + " INTEGER PRIMARY KEY, " + kMemoColumn + " TEXT)";
  }

  for (const auto& k : decl.keys) {
    std::string list;
    for (std::size_t j = 0; j < k.fields.size(); ++j) list += (j ? ", " : "") + decl.fields[k.fields[j]].name;
    // Carried fields follow the position, which keeps equal keys in position order.
    if (!k.carried.empty()) list += std::string(", ") + kPositionColumn;
    for (int f : k.carried) list += ", " + decl.fields[f].name;
    createIndexSql.push_back(std::string(k.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + k.name + " ON " +
                             table + " (" + list + ")");
    createCopySql.push_back(SqliteDialect::hasCopy(k)
                                ? "CREATE INDEX " + SqliteDialect::copyName(k) + " ON " + table + " (" + list + ")"
                                : "");
    KeySql ks;
    ks.checks = keyChecks(dialect, all, &k, true);
    ks.byValue = byValueSql(dialect, k, rowOfKey(ks.checks));
    if (k.numbered) {
      const std::string& col = decl.fields[k.fields[0]].name;
      ks.taken = "SELECT 1 FROM " + table + " WHERE " + col + " = ?1 LIMIT 1";
      // Down the key from the top of the range (up from its foot, counting downward): text (which
      // sorts above every number) and numbers out of range are never the one.
      ks.highestIn = "SELECT r." + col + ", " + dialect.fromRecord(k.fields[0]) + " FROM " + table + " r" +
                     dialect.recordJoin() + " WHERE r." + col + " >= ?1 AND r." + col + " <= ?2 ORDER BY r." + col +
                     (k.numbered->downward ? " ASC" : " DESC") + " LIMIT 1";
    }
    keys.push_back(std::move(ks));
  }
  if (decl.find) find.emplace(decl, dialect);
  markTableSql = std::string("CREATE TABLE IF NOT EXISTS ") + kKeysDamagedTable + " (FOUND TEXT)";
  markSql = std::string("INSERT INTO ") + kKeysDamagedTable + " (FOUND) VALUES (?1)";
  dropMarkSql = std::string("DROP TABLE IF EXISTS ") + kKeysDamagedTable;
}

}  // namespace kx
