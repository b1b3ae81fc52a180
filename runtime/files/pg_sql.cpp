#include "runtime/files/pg_sql.h"

#include <algorithm>
#include <map>
#include <optional>

#include "runtime/files/pg_session.h"

namespace kx {

const std::string kCreatingTurn = "SELECT pg_advisory_xact_lock(4929365, 1)";
const std::string kNumberingTurn = "SELECT pg_advisory_xact_lock(4929365, 2)";

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string PgDialect::keyExpr(const KeyDecl& k, int j, const std::string& of) const {
  const int field = k.fields[j];
  const std::string c = of + column(field);
  // Only A-Z folded, as SQLite's NOCASE does: lower() of a text in the "C" collation folds ASCII
  // letters alone, and the result compares by its bytes.
  return k.noCase && decl().fields[field].type == FieldType::Text ? "lower(" + c + " COLLATE \"C\")" : c;
}

std::string PgDialect::keyParam(const KeyDecl& k, int j, int mark) const {
  const int field = k.fields[j];
  const FieldType t = decl().fields[field].type;
  const std::string m = "$" + std::to_string(mark);
  if (t == FieldType::Text) return k.noCase ? "lower(" + m + "::text COLLATE \"C\")" : m + "::text";
  return m + (t == FieldType::Decimal ? "::integer" : "::double precision");
}

const char* columnType(FieldType t) {
  return t == FieldType::Text ? "text" : t == FieldType::Decimal ? "integer" : "double precision";
}

std::string PgSql::typed(int field, int mark) const {
  const FieldType t = dialect.decl().fields[field].type;
  return "$" + std::to_string(mark) +
         (t == FieldType::Text      ? "::text"
          : t == FieldType::Decimal ? "::integer"
                                    : "::double precision");
}

PgSql::PgSql(const FileDecl& decl) : dialect(decl) {
  const std::string s = std::string(kSchema) + ".";
  table = s + lower(decl.label);
  const std::string pos = "r.position";
  std::string columns = pos;
  for (std::size_t i = 0; i < decl.fields.size(); ++i) columns += ", r." + column(int(i));
  const std::string rows = selectOf(dialect, FieldSet::first(decl.fields.size()));
  rowWithMemo = rows;
  if (decl.memo) {
    memoTable = s + lower(decl.memo->name);
    rowWithMemo =
        "SELECT " + columns + ", m.memo FROM " + table + " r LEFT JOIN " + memoTable + " m ON m.position = r.position";
  }
  byPosition = rows + " WHERE r.position = $1::bigint";
  byPositionWithMemo = rowWithMemo + " WHERE r.position = $1::bigint";

  // A stamped field takes the server's clock in place of its parameter, which stays in the
  // statement only so that the server knows its type. What the add stamped a change keeps.
  auto stampedOr = [&](int i, Stamp when) {
    std::string given = typed(i, i + 1);
    const Stamp stamp = decl.fields[i].stamp;
    if (stamp == Stamp::None || (stamp == Stamp::OnChange && when == Stamp::OnAdd)) return given;
    const std::string value = stamp == when ? std::string(kServerClock) : column(i);
    return "(CASE WHEN " + given + " IS NULL THEN " + value + " ELSE " + value + " END)";
  };
  std::string cols, marks, addMarks, sets;
  const int n = int(decl.fields.size());
  for (int i = 0; i < n; ++i) {
    cols += (i ? ", " : "") + column(i);
    marks += (i ? ", " : "") + typed(i, i + 1);
    addMarks += (i ? ", " : "") + stampedOr(i, Stamp::OnAdd);
    sets += (i ? ", " : "") + column(i) + " = " + stampedOr(i, Stamp::OnChange);
  }
  const std::string m = "$" + std::to_string(n + 1), p = "$" + std::to_string(n + 1) + "::bigint";
  // An add gives back the record as stored. A numbered key's value, when taken, is the highest in
  // its range plus 1 (nextNumber, store_rules.h), worked out in the same statement: one round
  // trip. None left, nothing is added.
  std::string values = "VALUES (" + addMarks + ")", numbers;
  for (const KeyDecl& k : decl.keys) {
    if (!k.numbered || numbered) continue;
    numbered = true;
    const int f = k.fields[0];
    const std::string c = column(f), asked = typed(f, f + 1), lo = std::to_string(k.numbered->lowest),
                      hi = std::to_string(k.numbered->highest);
    // Counting downward: the lowest in the range minus 1, or the range's highest.
    const bool down = k.numbered->downward;
    const std::string next = down ? "CASE WHEN h <= " + lo + " THEN NULL ELSE h - 1 END"
                                  : "CASE WHEN h >= " + hi + " THEN NULL ELSE h + 1 END",
                      extreme = down ? "coalesce(min(" + c + "), " + hi + " + 1)"
                                     : "coalesce(max(" + c + "), " + lo + " - 1)";
    numbers = "WITH n AS (SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM " + table + " WHERE " + c + " = " + asked +
              ") THEN " + asked + " ELSE (SELECT " + next + " FROM (SELECT " + extreme + " AS h FROM " + table +
              " WHERE " + c + " >= " + lo + " AND " + c + " <= " + hi + ") x) END AS v) ";
    std::string picked;
    for (int i = 0; i < n; ++i) picked += (i ? ", " : "") + (i == f ? std::string("n.v") : stampedOr(i, Stamp::OnAdd));
    values = "SELECT " + picked + " FROM n WHERE n.v IS NOT NULL";
  }
  add = numbers + "INSERT INTO " + table + " (" + cols + ") " + values + " RETURNING position, " + cols;
  // Taken only where it cannot fail: the table there, the role allowed to, a server that writes,
  // a position left (the last one goes to an add that leaves it to the server).
  const std::string next =
      "CASE WHEN q.seq IS NULL THEN NULL WHEN NOT has_sequence_privilege(q.seq, 'USAGE') THEN NULL "
      "WHEN pg_is_in_recovery() OR current_setting('transaction_read_only') = 'on' THEN NULL "
      "WHEN coalesce(pg_sequence_last_value(q.seq), 0) >= (SELECT seqmax FROM pg_sequence WHERE seqrelid = q.seq) "
      "THEN NULL ELSE nextval(q.seq) END";
  // The identity's sequence, found in the catalogue: NULL, never an error, where the table or its
  // column is not what KX Shell made. Found once (OFFSET 0 keeps the planner from copying the
  // look-up into each use of it, which cost the server a millisecond at every start), the column
  // by its number rather than joined on its name.
  const std::string sequenceOf =
      "(SELECT (SELECT d.objid::regclass FROM pg_depend d WHERE d.classid = 'pg_class'::regclass AND "
      "d.refclassid = 'pg_class'::regclass AND d.deptype = 'i' AND d.refobjid = o.t AND d.refobjsubid = "
      "(SELECT a.attnum FROM pg_attribute a WHERE a.attrelid = o.t AND a.attname = 'position')) AS seq "
      "FROM (SELECT to_regclass('" +
      table + "') AS t) o OFFSET 0) q";
  reserve = "SELECT " + next + " FROM " + sequenceOf;
  // The same insert at a position given as parameter `mark`.
  auto insertAt = [&](int mark) {
    const std::string at = "$" + std::to_string(mark) + "::bigint";
    const std::string given = numbers.empty() ? "VALUES (" + at + ", " + marks + ")"
                                              : "SELECT " + at + ", " + values.substr(std::string("SELECT ").size());
    return "INSERT INTO " + table + " (position, " + cols + ") OVERRIDING SYSTEM VALUE " + given +
           " RETURNING position, " + cols;
  };
  addAt = (numbers.empty() ? "WITH " : numbers + ", ") + "a AS (" + insertAt(n + 1) + ") SELECT a.*, " + next +
          " FROM a, " + sequenceOf;
  put = "INSERT INTO " + table + " (position, " + cols + ") OVERRIDING SYSTEM VALUE VALUES (" + p + ", " + marks + ")";
  // COPY gives an identity column the value it is sent, as OVERRIDING SYSTEM VALUE does.
  copyRows = "COPY " + table + " (position, " + cols + ") FROM STDIN";
  const std::string updated = "WITH u AS (UPDATE " + table + " SET " + sets + " WHERE position = $" +
                              std::to_string(n + 1) + "::bigint RETURNING position)";
  change = updated + " SELECT count(*) FROM u";
  setval = "SELECT setval(pg_get_serial_sequence('" + table + "', 'position'), GREATEST((SELECT max(position) FROM " +
           table + "), pg_sequence_last_value(pg_get_serial_sequence('" + table + "', 'position'))))";
  const std::string deleted = "WITH d AS (DELETE FROM " + table + " WHERE position = $1::bigint RETURNING position)";
  remove = deleted + " SELECT count(*) FROM d";
  if (decl.memo) {
    const std::string insert = "INSERT INTO " + table + " (" + cols + ") " + values + " RETURNING position, " + cols;
    addWithMemo = (numbers.empty() ? "WITH " : numbers + ", ") + "r AS (" + insert + "), m AS (INSERT INTO " +
                  memoTable + " (position, memo) SELECT position, " + m + "::text FROM r) SELECT position, " + cols +
                  " FROM r";
    addWithMemoAt = (numbers.empty() ? "WITH " : numbers + ", ") + "r AS (" + insertAt(n + 2) +
                    "), m AS (INSERT INTO " + memoTable + " (position, memo) SELECT position, " + m +
                    "::text FROM r) SELECT r.*, " + next + " FROM r, " + sequenceOf;
    const std::string mc = "$" + std::to_string(n + 2) + "::text";
    changeMemo = updated + ", m AS (INSERT INTO " + memoTable + " (position, memo) SELECT position, " + mc +
                 " FROM u ON CONFLICT (position) DO UPDATE SET memo = EXCLUDED.memo) SELECT count(*) FROM u";
    changeNoMemo = updated + ", m AS (DELETE FROM " + memoTable +
                   " WHERE position IN (SELECT position FROM u)) SELECT count(*) FROM u";
    remove = deleted + ", m AS (DELETE FROM " + memoTable +
             " WHERE position IN (SELECT position FROM d)) SELECT count(*) FROM d";
    putMemo = "INSERT INTO " + memoTable + " (position, memo) VALUES ($1::bigint, $2::text)";
    copyMemos = "COPY " + memoTable + " (position, memo) FROM STDIN";
    memosOf = "SELECT position, memo FROM " + memoTable + " WHERE position = ANY($1::bigint[])";
  }

  // A change or delete given the record as read compares it in two statements of one
  // transaction: the first locks the record's row, waiting for whoever holds it; the second
  // compares and writes, and being a statement of its own (READ COMMITTED) it sees whatever the
  // first waited for. In one statement the compare would see the row as it was before the wait:
  // PostgreSQL checks the row's own columns again after the wait, not a subquery on the memo.
  // Every writer of a record or its memo goes through that row (a change of the memo alone
  // rewrites the record too), so nothing committed can slip in between the compare and the write.
  lockRow = "SELECT 1 FROM " + table + " WHERE position = $1::bigint FOR UPDATE";
  // As read: every field (from parameter `from` on) and, where it was read, the memo. The count
  // of the records at the position, taken before the write, tells a record changed from one gone.
  auto asRead = [&](int from, bool withMemo, const std::string& position) {
    std::string c;
    for (int i = 0; i < n; ++i) c += " AND " + column(i) + " IS NOT DISTINCT FROM " + typed(i, from + i);
    if (withMemo && decl.memo)
      c += " AND coalesce((SELECT memo FROM " + memoTable + " WHERE position = " + position + "), '') = $" +
           std::to_string(from + n) + "::text";
    return c;
  };
  const std::string there = "(SELECT count(*) FROM " + table + " WHERE position = ";
  for (int withMemo = 0; withMemo < 2; ++withMemo) {
    IfAsRead& w = ifAsRead[withMemo];
    auto updatedIf = [&](int from) {
      return "WITH u AS (UPDATE " + table + " SET " + sets + " WHERE position = " + p + asRead(from, withMemo, p) +
             " RETURNING position)";
    };
    const std::string counts = " SELECT (SELECT count(*) FROM u), " + there + p + ")";
    w.change = updatedIf(n + 2) + counts;
    if (decl.memo) {
      w.changeMemo = updatedIf(n + 3) + ", m AS (INSERT INTO " + memoTable + " (position, memo) SELECT position, $" +
                     std::to_string(n + 2) +
                     "::text FROM u ON CONFLICT (position) DO UPDATE SET memo = EXCLUDED.memo)" + counts;
      w.changeNoMemo = updatedIf(n + 2) + ", m AS (DELETE FROM " + memoTable +
                       " WHERE position IN (SELECT position FROM u))" + counts;
    }
    w.remove = "WITH d AS (DELETE FROM " + table + " WHERE position = $1::bigint" + asRead(2, withMemo, "$1::bigint") +
               " RETURNING position)" +
               (decl.memo ? ", m AS (DELETE FROM " + memoTable + " WHERE position IN (SELECT position FROM d))" : "") +
               " SELECT (SELECT count(*) FROM d), " + there + "$1::bigint)";
  }

  std::vector<std::string> tables;  // without the schema and its marker
  // The stored schema. Key columns never hold NULL: a NULL compares with nothing and would fall
  // out of the order. Text compares by its bytes, as in the files.
  std::string create = "CREATE TABLE " + table + " (position integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
  for (int i = 0; i < n; ++i) {
    const FieldDecl& f = decl.fields[i];
    bool inKey = false;
    for (const KeyDecl& k : decl.keys) inKey = inKey || std::count(k.fields.begin(), k.fields.end(), i) > 0;
    const char* type = f.type == FieldType::Text      ? " text COLLATE \"C\""
                       : f.type == FieldType::Decimal ? " integer"
                                                      : " double precision";
    create += ", " + column(i) + type;
    if (inKey) create += " NOT NULL";
    create += f.type == FieldType::Text ? " DEFAULT ''" : " DEFAULT 0";
  }
  tables.push_back(create + ")");
  if (decl.memo)
    tables.push_back("CREATE TABLE " + memoTable + " (position integer PRIMARY KEY, memo text COLLATE \"C\")");

  for (const KeyDecl& k : decl.keys) {
    const int kn = int(k.fields.size());
    // A unique key needs no position to order equal values; every other key's index carries it,
    // so that equal values come in position order straight from the index.
    std::string list;
    for (int j = 0; j < kn; ++j) list += (j ? ", " : "") + dialect.keyExpr(k, j, "");
    if (!k.unique) list += ", position";
    keySql.push_back(std::string(k.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + lower(k.name) + " ON " + table +
                     " (" + list + ")");

    byValue.push_back(byValueSql(dialect, k, rowWithMemo));
    // Sorted as the key orders, the same order as every read of the key asks for, whatever plan
    // the server chooses. Each value as coalesce(v, v), which is v, so that the server does not
    // walk the index (built just now by a load, and read through it in the table's random order)
    // but sorts, on parallel workers where it has them: many times faster.
    std::string order;
    for (int j = 0; j < kn; ++j) {
      const std::string v = dialect.keyExpr(k, j, "");
      order += "coalesce(" + v + ", " + v + "), ";
    }
    keyOrder.push_back("SELECT position FROM " + table + " ORDER BY " + order + "position");
  }

  // What open checks, in one statement: the schema and its marker, the tables and the right to
  // read them, the columns, and each index with the comment that says which key it was built as.
  // Found from the schema's OID and the tables' within it, not by joins on the names: a new
  // backend plans those with empty catalogue caches, at a millisecond or more a start. The OID is
  // read as the rest is, from the statement's snapshot: to_regnamespace looks at the newest
  // catalogue and would find a schema that another creator has just committed without its marker.
  const std::string names =
      "('" + lower(decl.label) + "'" + (decl.memo ? ", '" + lower(decl.memo->name) + "'" : "") + ")";
  const std::string own = "t.relname = '" + lower(decl.label) + "'";
  auto comment = [](const std::string& of, const std::string& catalogue) {
    return "coalesce((SELECT d.description FROM pg_description d WHERE d.objoid = " + of +
           " AND d.classoid = 'pg_catalog." + catalogue + "'::regclass AND d.objsubid = 0), '')";
  };
  schemaCheck =
      "WITH k AS (SELECT (SELECT n.oid FROM pg_namespace n WHERE n.nspname = 'kxshell') AS ns), t AS (SELECT c.oid, "
      "c.relname, c.relkind FROM "
      "pg_class c, k WHERE c.relnamespace = k.ns AND c.relname IN " +
      names + ") SELECT 'schema', " + comment("k.ns", "pg_namespace") +
      ", has_schema_privilege(k.ns, 'USAGE')::text FROM k WHERE k.ns IS NOT NULL "
      "UNION ALL SELECT 'table', t.relname, has_table_privilege(t.oid, 'SELECT')::text FROM t "
      "WHERE t.relkind IN ('r', 'p') "
      // Whether this role may change the file: every grant a save needs, on a server that writes.
      "UNION ALL SELECT 'write', t.relname, (has_table_privilege(t.oid, 'INSERT') AND "
      "has_table_privilege(t.oid, 'UPDATE') AND has_table_privilege(t.oid, 'DELETE') AND "
      "NOT pg_is_in_recovery())::text FROM t WHERE t.relkind IN ('r', 'p') "
      "UNION ALL SELECT 'column', a.attname, format_type(a.atttypid, a.atttypmod) FROM t, pg_attribute a "
      "WHERE " +
      own +
      " AND a.attrelid = t.oid AND a.attnum > 0 AND NOT a.attisdropped "
      "UNION ALL SELECT 'index', c.relname, " +
      comment("c.oid", "pg_class") +
      " || '|' || (i.indisvalid AND i.indisready)::text FROM t, pg_index i, pg_class c WHERE " + own +
      " AND i.indrelid = t.oid AND c.oid = i.indexrelid";

  // The create: one transaction, and one at a time. Two KX Shells that start on an empty database
  // at once wait for each other at the turn, and the second finds made what the first made, and
  // makes nothing. A schema kxshell without the marker, made meanwhile by someone else, stops it
  // with nothing made.
  const std::string schema = kSchema, marker = std::string("'") + kMarker + "'";
  createAll = {kBegin, kCreatingTurn,
               "DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = '" + schema +
                   "') THEN CREATE SCHEMA " + schema + "; COMMENT ON SCHEMA " + schema + " IS " + marker +
                   "; END IF; END$$",
               "DO $$BEGIN IF obj_description('" + schema + "'::regnamespace, 'pg_namespace') IS DISTINCT FROM " +
                   marker + " THEN RAISE EXCEPTION 'Schema kxshell was not made by KX Shell'; END IF; END$$"};
  for (const std::string& c : tables)
    createAll.push_back("CREATE TABLE IF NOT EXISTS" + c.substr(std::string("CREATE TABLE").size()));
  for (std::size_t k = 0; k < keySql.size(); ++k) {
    const std::string& def = keySql[k];
    const std::size_t at = def.find("INDEX ") + 6;
    createAll.push_back(def.substr(0, at) + "IF NOT EXISTS " + def.substr(at));
    createAll.push_back("COMMENT ON INDEX " + schema + "." + lower(decl.keys[k].name) + " IS '" + def + "'");
  }
  createAll.push_back(kCommit);

  anything = "SELECT 1 FROM " + table + (decl.memo ? " UNION ALL SELECT 1 FROM " + memoTable : "") + " LIMIT 1";

  rebuildKeys = {kBegin};
  for (std::size_t k = 0; k < keySql.size(); ++k) {
    const std::string name = schema + "." + lower(decl.keys[k].name);
    rebuildKeys.push_back("DROP INDEX IF EXISTS " + name);
    rebuildKeys.push_back(keySql[k]);
    rebuildKeys.push_back("COMMENT ON INDEX " + name + " IS '" + keySql[k] + "'");
  }
  rebuildKeys.push_back(kCommit);

  markKeys = {kBegin};
  for (const KeyDecl& k : decl.keys)
    markKeys.push_back("COMMENT ON INDEX " + schema + "." + lower(k.name) +
                       " IS 'Found damaged by KX Shell: rebuilt at its next start'");
  markKeys.push_back(kCommit);
  const std::string primary = lower(decl.label) + "_pkey";
  bulkWithoutKeys = "SELECT pg_has_role(c.relowner, 'USAGE') AND NOT EXISTS (SELECT 1 FROM " + table +
                    ") FROM pg_class c WHERE c.oid = '" + table + "'::regclass";
  dropKeys = {"ALTER TABLE " + table + " DROP CONSTRAINT " + primary};
  restoreKeys = {"ALTER TABLE " + table + " ADD CONSTRAINT " + primary + " PRIMARY KEY (position)"};
  for (std::size_t k = 0; k < keySql.size(); ++k) {
    const std::string name = schema + "." + lower(decl.keys[k].name);
    dropKeys.push_back("DROP INDEX " + name);
    restoreKeys.push_back(keySql[k]);
    restoreKeys.push_back("COMMENT ON INDEX " + name + " IS '" + keySql[k] + "'");
  }

  const std::string sequence = "pg_get_serial_sequence('" + table + "', 'position')";
  integrityFacts =
      "SELECT (SELECT count(*) FROM pg_extension WHERE extname = 'amcheck'), "
      "(SELECT max(position) FROM " +
      table + ") > coalesce(pg_sequence_last_value(" + sequence + "), 0), " +
      (decl.memo ? "(SELECT count(*) FROM " + memoTable + " m WHERE NOT EXISTS (SELECT 1 FROM " + table +
                       " r WHERE r.position = m.position))"
                 : std::string("0"));
  for (const KeyDecl& k : decl.keys)
    keyChecks.push_back("SELECT bt_index_check('" + schema + "." + lower(k.name) + "'::regclass, true)");
}

FileStatus PgSql::checked(const PGresult* r, bool* mayChange) const {
  const FileDecl& decl = dialect.decl();
  bool haveSchema = false, haveTable = false, haveMemo = false, writable = true;
  std::string marker, tableRight, schemaRight;
  std::map<std::string, std::string> cols;  // name -> type
  std::map<std::string, std::string> indexes;
  for (int i = 0, n = PQntuples(r); i < n; ++i) {
    const std::string what = PQgetvalue(r, i, 0), name = PQgetvalue(r, i, 1), more = PQgetvalue(r, i, 2);
    if (what == "schema") {
      haveSchema = true;
      marker = name;
      schemaRight = more;
    } else if (what == "table" && name == lower(decl.label)) {
      haveTable = true;
      tableRight = more;
    } else if (what == "write") {
      writable = writable && more == "true";
    } else if (what == "table") {
      haveMemo = true;
    } else if (what == "column") {
      cols[name] = more;
    } else if (what == "index") {
      indexes[name] = more;
    }
  }
  if (mayChange) *mayChange = writable;
  if (!haveSchema) return FileStatus::failure(kFileNotFound, "No schema kxshell");
  if (marker != kMarker) {
    // A later KX Shell marks its schema with a higher format: what it holds may be misread here.
    const std::string format = std::string(kMarker).substr(0, std::string(kMarker).rfind(' ') + 1);
    if (marker.rfind(format, 0) == 0 && marker.size() > format.size()) {
      const std::string n = marker.substr(format.size());
      if (n.find_first_not_of("0123456789") == std::string::npos && n.size() < 10 && std::stoi(n) > kFormat)
        return FileStatus::failure(kFileError, "Made by a newer KX Shell (format " + n + "; this one reads format " +
                                                   std::to_string(kFormat) + ")");
    }
    return FileStatus::failure(kFileError, "Schema kxshell was not made by KX Shell");
  }
  if (schemaRight != "true") return FileStatus::failure(kFileError, "permission denied for schema kxshell");
  // A memo table without its records is something, and not to be made over.
  if (!haveTable && haveMemo) return FileStatus::failure(kFileError, "relation " + table + " does not exist");
  if (!haveTable) return FileStatus::failure(kFileNotFound, "No table " + table);
  if (decl.memo && !haveMemo) return FileStatus::failure(kMemoMissing, "Memo table missing");
  if (tableRight != "true") return FileStatus::failure(kFileError, "permission denied for table " + lower(decl.label));
  // A column of another type would be read wrongly, or refuse what KX Shell writes.
  auto wrong = [&](const std::string& c, const std::string& type) -> std::optional<FileStatus> {
    auto it = cols.find(c);
    if (it == cols.end()) return FileStatus::failure(kFileError, "column " + c + " of " + table + " does not exist");
    if (it->second != type)
      return FileStatus::failure(kFileError,
                                 "column " + c + " of " + table + " is of type " + it->second + ", not " + type);
    return std::nullopt;
  };
  if (auto w = wrong("position", "integer")) return *w;
  for (std::size_t i = 0; i < decl.fields.size(); ++i)
    if (auto w = wrong(column(int(i)), columnType(decl.fields[i].type))) return *w;
  for (std::size_t k = 0; k < decl.keys.size(); ++k) {
    auto it = indexes.find(lower(decl.keys[k].name));
    if (it == indexes.end() || it->second != keySql[k] + "|true")
      return FileStatus::failure(kKeysDamaged, "Keys must be rebuilt");
  }
  return {};
}

}  // namespace kx
