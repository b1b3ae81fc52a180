#include "runtime/files/sqlite_find.h"

#include <algorithm>

#include "runtime/files/sqlite_sql.h"

namespace kx {

namespace {

// Ranks given by the rebuild lie this far apart, so that records added later between two of them
// find ranks of their own: a copy under the same name takes the next one up, any other record the
// middle of the gap. Wider gaps make the full-text table larger (its row numbers are stored as
// differences): 64 costs a tenth more than none.
constexpr const char* kRankStep = "64";
// The first record of an empty file, and the highest rank given: far from either end, so that
// records can come before and after it for as long as any file grows.
constexpr const char* kFirstRank = "2305843009213693952";  // 2^61
constexpr const char* kTopRank = "4611686018427387904";    // 2^62
// Every indexed text ends in two characters that no typed text holds, so that each character of
// a text starts a trigram of its own: a text of one or two characters is found by the trigrams
// it starts.
constexpr const char* kPad = " || char(1, 1)";

}  // namespace

std::size_t utf8Length(const std::string& utf8) {
  std::size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string phraseQuery(const std::string& utf8) {
  std::string q = "\"";
  for (char c : utf8) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

std::string anyTermQuery(const std::vector<std::string>& terms) {
  std::string q;
  for (const std::string& t : terms) q += (q.empty() ? "" : " OR ") + phraseQuery(t);
  return q;
}

SqliteFindSql::SqliteFindSql(const FileDecl& decl, const SqlDialect& dialect) : decl_(decl), dialect_(dialect) {
  const FindDecl& find = *decl.find;
  const std::string table = decl.label, pos = kPositionColumn;
  const std::string key = decl.fields[decl.keys[find.key].fields[0]].name;
  const bool memo = find.memo && decl.memo;
  const std::string memoTable = memo ? decl.memo->name : "";
  fts_ = table + "_FIND";
  order_ = table + "_FIND_ORDER";
  const std::string view = table + "_FIND_TEXT";

  // The texts of a record as the full-text table holds them, from the record's fields `of`
  // ("NEW.", "OLD.", "r.") and its memo `memoOf` (an expression, unpadded).
  auto texts = [&](const std::string& of, const std::string& memoOf) {
    std::string t;
    for (int f : find.fields) t += ", " + of + decl.fields[f].name + kPad;
    if (memo) t += ", " + memoOf + kPad;
    return t;
  };
  auto memoAt = [&](const std::string& position) {
    return "(SELECT m." + std::string(kMemoColumn) + " FROM " + memoTable + " m WHERE m." + pos + " = " + position +
           ")";
  };
  std::string columns;
  for (int f : find.fields) columns += (columns.empty() ? "" : ", ") + decl.fields[f].name;
  if (memo) columns += std::string(", ") + kMemoColumn;

  // The record at `position` out of the full-text table, with the texts it was put in with.
  auto takeOut = [&](const std::string& position, const std::string& of, const std::string& memoOf,
                     const std::string& fromWhere) {
    return "INSERT INTO " + fts_ + " (" + fts_ + ", rowid, " + columns + ") SELECT 'delete', o.RANK" +
           texts(of, memoOf) + " " + fromWhere + " o." + pos + " = " + position + ";";
  };
  auto putIn = [&](const std::string& position, const std::string& of, const std::string& memoOf,
                   const std::string& fromWhere) {
    return "INSERT INTO " + fts_ + " (rowid, " + columns + ") SELECT o.RANK" + texts(of, memoOf) + " " + fromWhere +
           " o." + pos + " = " + position + ";";
  };
  const std::string orderOnly = "FROM " + order_ + " o WHERE";
  const std::string withRecord = "FROM " + table + " r JOIN " + order_ + " o ON o." + pos + " = r." + pos + " WHERE";
  auto neighbour = [&](const std::string& where, const std::string& by) {
    return "(SELECT o.RANK FROM " + table + " r JOIN " + order_ + " o ON o." + pos + " = r." + pos + " WHERE " + where +
           " AND o.RANK > 0 ORDER BY " + by + " LIMIT 1)";
  };
  // NEW takes a rank between the ranked records on either side of it in key order.
  const std::string rank =
      "INSERT OR REPLACE INTO " + order_ + " (RANK, " + pos + ") SELECT coalesce(CASE" +
      " WHEN p IS NULL AND n IS NULL THEN " + kFirstRank + " WHEN n IS NULL THEN CASE WHEN p < " + kTopRank +
      " THEN p + " + kRankStep + " END WHEN p IS NULL THEN CASE WHEN n > " + kRankStep + " THEN n - " + kRankStep +
      " WHEN n > 1 THEN n / 2 END WHEN n - p < 2 THEN NULL WHEN e IS NOT NULL THEN p + 1 ELSE p + (n - p) / 2 END, "
      "-NEW." +
      pos + "), NEW." + pos + " FROM (SELECT e, coalesce(e, " +
      neighbour("r." + key + " < NEW." + key, "r." + key + " DESC, r." + pos + " DESC") + ") AS p, coalesce(" +
      neighbour("r." + key + " = NEW." + key + " AND r." + pos + " > NEW." + pos, "r." + pos) + ", " +
      neighbour("r." + key + " > NEW." + key, "r." + key + ", r." + pos) + ") AS n FROM (SELECT " +
      neighbour("r." + key + " = NEW." + key + " AND r." + pos + " < NEW." + pos, "r." + pos + " DESC") + " AS e));";
  const std::string addNew = rank + " " + putIn("NEW." + pos, "NEW.", memoAt("NEW." + pos), orderOnly);
  const std::string dropOld = takeOut("OLD." + pos, "OLD.", memoAt("OLD." + pos), orderOnly) + " DELETE FROM " +
                              order_ + " WHERE " + pos + " = OLD." + pos + ";";
  std::string changed = "OLD." + pos + " IS NOT NEW." + pos;
  for (int f : find.fields) changed += " OR OLD." + decl.fields[f].name + " IS NOT NEW." + decl.fields[f].name;
  if (std::find(find.fields.begin(), find.fields.end(), decl.keys[find.key].fields[0]) == find.fields.end())
    changed += " OR OLD." + key + " IS NOT NEW." + key;

  auto trigger = [&](const std::string& name, const std::string& when, const std::string& body) {
    objects.push_back({"trigger", name, "CREATE TRIGGER " + name + " " + when + " BEGIN " + body + " END"});
  };
  objects.push_back(
      {"table", order_, "CREATE TABLE " + order_ + " (RANK INTEGER PRIMARY KEY, " + pos + " INTEGER NOT NULL UNIQUE)"});
  std::string viewColumns;
  for (int f : find.fields) viewColumns += ", r." + decl.fields[f].name + kPad + " AS " + decl.fields[f].name;
  if (memo) viewColumns += ", m." + std::string(kMemoColumn) + kPad + " AS " + kMemoColumn;
  objects.push_back({"view", view,
                     "CREATE VIEW " + view + " AS SELECT o.RANK AS RANK" + viewColumns + " FROM " + order_ +
                         " o JOIN " + table + " r ON r." + pos + " = o." + pos +
                         (memo ? " LEFT JOIN " + memoTable + " m ON m." + pos + " = o." + pos : "")});
  objects.push_back({"table", fts_,
                     "CREATE VIRTUAL TABLE " + fts_ + " USING fts5(" + columns + ", content='" + view +
                         "', content_rowid='RANK', tokenize='trigram', columnsize=0)"});
  // Its terms, for a text too short to be a trigram: kept in the file, since a table made on the
  // connection would make every statement prepare again.
  const std::string terms = fts_ + "_TERMS";
  objects.push_back({"table", terms, "CREATE VIRTUAL TABLE " + terms + " USING fts5vocab('" + fts_ + "', 'row')"});
  // A record put in over one at its position (INSERT OR REPLACE) takes that one's place: SQLite
  // removes the old one without its delete trigger.
  trigger(table + "_FIND_BEFORE_ADD", "BEFORE INSERT ON " + table + " WHEN NEW." + pos + " > 0",
          takeOut("NEW." + pos, "r.", memoAt("r." + pos), withRecord) + " DELETE FROM " + order_ + " WHERE " + pos +
              " = NEW." + pos + ";");
  trigger(table + "_FIND_ADD", "AFTER INSERT ON " + table, addNew);
  trigger(table + "_FIND_CHANGE", "AFTER UPDATE ON " + table + " WHEN " + changed, dropOld + " " + addNew);
  trigger(table + "_FIND_REMOVE", "AFTER DELETE ON " + table, dropOld);
  if (memo) {
    const std::string& m = memoTable;
    // A memo replaced (INSERT OR REPLACE, as KX Shell writes it) goes without a delete trigger:
    // what it held is taken out before the new one comes in.
    trigger(m + "_FIND_BEFORE_ADD", "BEFORE INSERT ON " + m,
            takeOut("NEW." + pos, "r.", memoAt("NEW." + pos), withRecord));
    trigger(m + "_FIND_ADD", "AFTER INSERT ON " + m,
            putIn("NEW." + pos, "r.", "NEW." + std::string(kMemoColumn), withRecord));
    trigger(m + "_FIND_CHANGE", "AFTER UPDATE ON " + m,
            takeOut("OLD." + pos, "r.", "OLD." + std::string(kMemoColumn), withRecord) + " " +
                putIn("OLD." + pos, "r.", memoAt("OLD." + pos), withRecord) + " " +
                takeOut("NEW." + pos, "r.", "NULL", withRecord + " NEW." + pos + " IS NOT OLD." + pos + " AND") + " " +
                putIn("NEW." + pos, "r.", "NEW." + std::string(kMemoColumn),
                      withRecord + " NEW." + pos + " IS NOT OLD." + pos + " AND"));
    trigger(m + "_FIND_REMOVE", "AFTER DELETE ON " + m,
            takeOut("OLD." + pos, "r.", "OLD." + std::string(kMemoColumn), withRecord) + " " +
                putIn("OLD." + pos, "r.", "NULL", withRecord));
  }
  for (const char* shadow : {"_data", "_idx", "_config"}) shadowTables.push_back(fts_ + shadow);
  for (auto it = objects.rbegin(); it != objects.rend(); ++it)
    dropSql.push_back("DROP " +
                      std::string(it->type == "table"  ? "TABLE"
                                  : it->type == "view" ? "VIEW"
                                                       : "TRIGGER") +
                      " IF EXISTS " + it->name);

  fillRanksSql = "INSERT INTO " + order_ + " (RANK, " + pos + ") SELECT " + kRankStep +
                 " * row_number() OVER (ORDER BY r." + key + ", r." + pos + "), r." + pos + " FROM " + table + " r";
  fillTextSql = "INSERT INTO " + fts_ + " (" + fts_ + ") VALUES ('rebuild')";
  offOrderSql = "SELECT count(*) FROM (SELECT 1 FROM " + order_ + " WHERE RANK <= 0 LIMIT " +
                std::to_string(kMostOffOrderRecords + 1) + ")";
  checkTextSql = "INSERT INTO " + fts_ + " (" + fts_ + ", rank) VALUES ('integrity-check', 1)";
  unrankedSql = "SELECT count(*) FROM " + table + " r WHERE NOT EXISTS (SELECT 1 FROM " + order_ + " o WHERE o." + pos +
                " = r." + pos + ")";
  rankedGoneSql = "SELECT count(*) FROM " + order_ + " o WHERE NOT EXISTS (SELECT 1 FROM " + table + " r WHERE r." +
                  pos + " = o." + pos + ")";
  outOfOrderSql = "SELECT count(*) FROM (SELECT o.RANK AS k, lag(o.RANK) OVER (ORDER BY r." + key + ", r." + pos +
                  ") AS before FROM " + table + " r JOIN " + order_ + " o ON o." + pos + " = r." + pos +
                  " WHERE o.RANK > 0) WHERE before >= k";
  termsSql = "SELECT term FROM " + terms + " WHERE term >= ?1 AND term <= ?2";
}

int SqliteFindSql::textColumn(FieldSet fields) const {
  int n = 1;
  for (std::size_t i = 0; i < decl_.fields.size(); ++i) n += fields.has(int(i));
  return n;
}

SqliteFindSql::Batches SqliteFindSql::batches(FieldSet fields) const {
  const FindDecl& find = *decl_.find;
  const std::string table = decl_.label, pos = std::string("r.") + kPositionColumn;
  const KeyDecl& k = decl_.keys[find.key];
  const std::string key = dialect_.keyColumn(k, 0);
  std::string columns = "SELECT " + pos;
  int keyAt = 0;
  for (std::size_t i = 0; i < decl_.fields.size(); ++i)
    if (fields.has(int(i))) {
      columns += ", r." + dialect_.column(int(i));
      if (int(i) == k.fields[0]) keyAt = int(std::count(columns.begin(), columns.end(), ','));
    }
  Batches b;

  // A scan of the key that brings each record's texts along, for a look at each.
  std::string texts;
  for (int f : find.fields) texts += ", CAST(r." + decl_.fields[f].name + " AS TEXT)";
  const bool memo = find.memo && decl_.memo;
  if (memo) texts += ", m." + std::string(kMemoColumn);
  b.scanned =
      keysetSql(dialect_, k,
                columns + texts + " FROM " + table + " r" +
                    (memo ? " LEFT JOIN " + decl_.memo->name + " m ON m." + kPositionColumn + " = " + pos : ""));

  // The full-text query in rank order, and beside it the few records off the order, in key
  // order; the first `limit` of both together.
  const std::string from = columns + " FROM " + fts_ + " f JOIN " + order_ + " o ON o.RANK = f.rowid JOIN " + table +
                           " r ON r." + kPositionColumn + " = o." + kPositionColumn + " WHERE f." + fts_ + " MATCH ?1";
  auto rankOf = [&](const std::string& where, const std::string& by) {
    return "(SELECT o2.RANK FROM " + table + " r2 JOIN " + order_ + " o2 ON o2." + kPositionColumn + " = r2." +
           kPositionColumn + " WHERE " + where + " AND o2.RANK > 0 ORDER BY " + by + " LIMIT 1)";
  };
  const std::string key2 = "r2." + decl_.fields[k.fields[0]].name, pos2 = std::string("r2.") + kPositionColumn;
  auto both = [&](const std::string& ranked, bool desc, const std::string& offOrder, const std::string& limit) {
    const std::string dir = desc ? " DESC" : "";
    return "SELECT * FROM (" + from + ranked + " ORDER BY f.rowid" + dir + " LIMIT " + limit +
           ") UNION ALL SELECT * FROM (" + from + " AND f.rowid <= 0" + offOrder + " ORDER BY " + key + dir + ", " +
           pos + dir + " LIMIT " + limit + ") ORDER BY " + std::to_string(keyAt + 1) + " COLLATE NOCASE" + dir + ", 1" +
           dir + " LIMIT " + limit;
  };
  b.found.fromStart = both(" AND f.rowid > 0", false, "", "?2");
  b.found.fromEnd = both(" AND f.rowid > 0", true, "", "?2");
  b.found.fromValue =
      both(" AND f.rowid >= " + rankOf(key2 + " >= ?2", key2 + ", " + pos2), false, " AND " + key + " >= ?2", "?3");
  b.found.forward = both(" AND f.rowid >= coalesce(" + rankOf(key2 + " = ?2 AND " + pos2 + " >= ?3", pos2) + ", " +
                             rankOf(key2 + " > ?2", key2 + ", " + pos2) + ")",
                         false, " AND (" + key + " = ?2 AND " + pos + " >= ?3 OR " + key + " > ?2)", "?4");
  b.found.backward =
      both(" AND f.rowid > 0 AND f.rowid <= coalesce(" + rankOf(key2 + " = ?2 AND " + pos2 + " <= ?3", pos2 + " DESC") +
               ", " + rankOf(key2 + " < ?2", key2 + " DESC, " + pos2 + " DESC") + ")",
           true, " AND (" + key + " = ?2 AND " + pos + " <= ?3 OR " + key + " < ?2)", "?4");
  return b;
}

}  // namespace kx
