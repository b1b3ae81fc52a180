#include "runtime/files/pg_find.h"

#include <cctype>

#include "runtime/files/pg_sql.h"

namespace kx {

namespace {

// What the comment of each find index says, before its expression: which of them KX Shell made,
// and as what.
constexpr const char* kFindIndexComment = "KX Shell find index on ";
// Held shared by every write of the tables to its end (pg_sql.h has KX Shell's other locks).
constexpr const char* kWriting = "4929365, 3";

// Whether c is a small letter that find folds a capital to besides a-z: the Latin-1 letters and
// the Greek ones, each 32 code points after its capital (find_text.cpp).
bool smallOfACapital(char32_t c) {
  return (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2);
}

std::string folded(const std::string& column) { return pgFolded(column); }

// Whether the column holds the pattern $mark (pgFindPattern): LIKE's or a regular expression's.
std::string matches(const std::string& column, int mark, bool regex) {
  return folded(column) + (regex ? " ~ $" : " LIKE $") + std::to_string(mark) + "::text";
}

// Whether the record r, and its memo as m.memo (memoOf), holds the pattern $mark.
std::string holds(const SqlDialect& dialect, const std::string& memoTable, int mark, bool regex, const std::string& r) {
  const FindDecl& find = *dialect.decl().find;
  std::string h;
  for (int f : find.fields) h += (h.empty() ? "" : " OR ") + matches(r + "." + dialect.column(f), mark, regex);
  if (find.memo && !memoTable.empty()) h += " OR " + matches("m.memo", mark, regex);
  return h;
}

// The memo of the record r beside it, as m.memo: looked up for each record (never the whole memo
// table folded at once, as a planner may choose for EXISTS under an OR).
std::string memoOf(const std::string& memoTable, const std::string& r) {
  if (memoTable.empty()) return "";
  return " LEFT JOIN LATERAL (SELECT i.memo FROM " + memoTable + " i WHERE i.position = " + r +
         ".position OFFSET 0) m ON true";
}

// The batches of one kind made for each place the pattern's parameter can take: after the
// batch's own, whose count differs by kind (BatchChoice: values, a position, the limit).
template <class Make>
KeysetSql byKind(const SqlDialect& dialect, Make&& make) {
  const KeyDecl& key = dialect.decl().keys[dialect.decl().find->key];
  const int n = int(key.fields.size());
  const KeysetSql ends = make(2), value = make(n + 2), point = make(n + 3);
  KeysetSql out;
  out.fromStart = ends.fromStart;
  out.fromEnd = ends.fromEnd;
  out.fromValue = value.fromValue;
  out.forward = point.forward;
  out.backward = point.backward;
  if (!dialect.bindsAboveAll()) {
    out.prefixAfter.resize(n);
    out.prefixUpTo.resize(n);
    for (int j = 1; j < n; ++j) {
      const KeysetSql prefix = make(j + 2);
      out.prefixAfter[j] = prefix.prefixAfter[j];
      out.prefixUpTo[j] = prefix.prefixUpTo[j];
    }
  }
  return out;
}

// The columns of a select list ("SELECT r.a, r.b") of another alias: "w.a, w.b".
std::string columnsOf(const std::string& select, const std::string& alias) {
  std::string columns;
  for (std::string::size_type at = select.find("r."); at != std::string::npos; at = select.find("r.", at + 2)) {
    const std::string::size_type end = select.find(',', at);
    columns += (columns.empty() ? "" : ", ") + alias + "." +
               select.substr(at + 2, end == std::string::npos ? end : end - at - 2);
  }
  return columns;
}

std::string quotedList(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "'" : ", '") + n + "'";
  return out;
}

}  // namespace

std::string pgFolded(const std::string& column) { return "lower(" + column + " COLLATE \"C\")"; }

PgFindSql::PgFindSql(const FileDecl& decl, const PgSql& sql) {
  const std::string schema = kSchema, name = lower(decl.label), changes = schema + "." + name + "_changes",
                    function = schema + "." + name + "_changed";
  channel = schema + "_" + name;
  listen = "LISTEN " + channel;
  // A sequence not yet moved holds its start, not called: 0 then, so that the first move counts.
  const std::string writing =
      "EXISTS (SELECT 1 FROM pg_catalog.pg_locks l WHERE l.locktype = 'advisory' AND l.classid = 4929365 AND "
      "l.objid = 3 AND l.objsubid = 2 AND l.database = (SELECT oid FROM pg_catalog.pg_database WHERE datname = "
      "current_database()))";
  const std::string value = "CASE WHEN s.is_called THEN s.last_value ELSE 0 END", moved = "kxshell.moved_" + name,
                    ownMoves = "coalesce(nullif(current_setting('" + moved + "', true), ''), '0')::bigint";
  counter = "SELECT " + value + ", " + writing + " FROM " + changes + " s";
  // Never a failure, which would undo the write it goes with.
  afterOwn =
      "SELECT coalesce(CASE WHEN has_sequence_privilege(q.c, 'SELECT') THEN pg_sequence_last_value(q.c) END, 0), " +
      ownMoves + " FROM (SELECT to_regclass('" + changes + "') AS c) q";
  findable_ = decl.find.has_value();

  std::vector<std::string> tables = {sql.table};
  if (decl.memo) tables.push_back(sql.memoTable);
  for (const std::string& t : tables) triggers_.push_back(t.substr(schema.size() + 1) + "_changed");
  // A trigger counts as made when it is enabled, after each statement of every kind of write,
  // and calls the file's own function as its owner. The rows are found by the schema's OID, not
  // joined on its name, as the rest of the check: cheaper to plan at every start.
  constexpr int kAfterEachStatementOfAnyWrite = 4 | 8 | 16 | 32;  // insert, delete, update, truncate
  checkRows =
      " UNION ALL SELECT 'notice', t.tgname, (t.tgenabled IN ('O', 'A') AND t.tgtype = " +
      std::to_string(kAfterEachStatementOfAnyWrite) + " AND p.oid = to_regproc('" + function +
      "') AND p.prosecdef)::text FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid JOIN pg_proc p "
      "ON p.oid = t.tgfoid WHERE c.relnamespace = (SELECT n.oid FROM pg_namespace n WHERE n.nspname = 'kxshell') AND "
      "t.tgname = c.relname || '_changed' AND t.tgname IN (" +
      quotedList(triggers_) +
      // The sequence's value, where this role may read it and no write is in progress, as
      // the counter's first answer would be; "-" where it may not read it.
      ") UNION ALL SELECT 'counter', c.relname, CASE WHEN NOT has_sequence_privilege(c.oid, 'SELECT') THEN "
      "'-' WHEN " +
      writing +
      " THEN '' ELSE coalesce(pg_sequence_last_value(c.oid), 0)::text END FROM pg_class c "
      "WHERE c.relnamespace = (SELECT n.oid FROM pg_namespace n WHERE n.nspname = 'kxshell') AND c.relkind = 'S' AND "
      "c.relname = '" +
      name +
      "_changes' UNION ALL SELECT 'maymake', '', pg_has_role(c.relowner, 'USAGE')::text FROM pg_class c "
      "WHERE c.oid = to_regclass('" +
      sql.table + "')";

  // The function runs as its owner, who owns the sequence: a program of any role that may write
  // the tables moves it. Its search path is its own, as a definer's function's must be.
  make = {"CREATE SEQUENCE IF NOT EXISTS " + changes,
          "CREATE OR REPLACE FUNCTION " + function +
              "() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS "
              "$f$BEGIN PERFORM pg_advisory_xact_lock_shared(" +
              kWriting + "); PERFORM nextval('" + changes + "'); PERFORM set_config('" + moved + "', (" + ownMoves +
              " + 1)::text, true); PERFORM pg_notify('" + channel + "', ''); RETURN NULL; END$f$"};
  for (std::size_t i = 0; i < tables.size(); ++i) {
    make.push_back("DROP TRIGGER IF EXISTS " + triggers_[i] + " ON " + tables[i]);
    make.push_back("CREATE TRIGGER " + triggers_[i] + " AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON " + tables[i] +
                   " FOR EACH STATEMENT EXECUTE FUNCTION " + function + "()");
  }
  if (!findable_) return;

  // The find indexes, where the database has pg_trgm, in whichever schema it was made.
  const FindDecl& find = *decl.find;
  struct Index {
    std::string name, table, expr;
  };
  std::vector<Index> indexes;
  for (int f : find.fields)
    indexes.push_back({name + "_find_" + lower(decl.fields[f].name), sql.table, folded(sql.dialect.column(f))});
  if (find.memo && decl.memo) indexes.push_back({lower(decl.memo->name) + "_find", sql.memoTable, folded("memo")});
  std::string build, drop;
  for (const Index& ix : indexes) {
    indexes_.push_back(ix.name);
    comments_.push_back(kFindIndexComment + ix.expr);
    std::string quoted;
    for (char c : comments_.back()) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    drop += "DROP INDEX IF EXISTS " + schema + "." + ix.name + "; ";
    // In dollar quotes: the expression has quotes of its own.
    build += "EXECUTE format($i$CREATE INDEX " + ix.name + " ON " + ix.table + " USING gin (" + ix.expr +
             " %I.gin_trgm_ops)$i$, s); COMMENT ON INDEX " + schema + "." + ix.name + " IS '" + quoted + "'; ";
  }
  checkRows +=
      " UNION ALL SELECT 'trigram', e.extname, '' FROM pg_extension e WHERE e.extname = 'pg_trgm'"
      " UNION ALL SELECT 'findindex', c.relname, coalesce((SELECT d.description FROM pg_description d WHERE "
      "d.objoid = c.oid AND d.classoid = 'pg_catalog.pg_class'::regclass AND d.objsubid = 0), '') || '|' || "
      "(i.indisvalid AND i.indisready)::text FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
      "WHERE c.relnamespace = (SELECT n.oid FROM pg_namespace n WHERE n.nspname = 'kxshell') AND c.relname IN (" +
      quotedList(indexes_) + ")";
  const std::string ifTrigram =
      "DO $d$DECLARE s text; BEGIN SELECT n.nspname INTO s FROM pg_extension e JOIN pg_namespace n ON n.oid = "
      "e.extnamespace WHERE e.extname = 'pg_trgm'; IF s IS NOT NULL THEN ";
  make.push_back(ifTrigram + drop + build + "END IF; END$d$");
  dropIndexes = {"DO $d$BEGIN " + drop + "END$d$"};
  makeIndexes = {ifTrigram + build + "END IF; END$d$"};
}

PgFindSql::Found PgFindSql::found(const PGresult* check) const {
  Found f;
  int notices = 0, indexes = 0;
  bool counterThere = false;
  for (int i = 0, n = PQntuples(check); i < n; ++i) {
    const std::string what = PQgetvalue(check, i, 0), more = PQgetvalue(check, i, 2);
    if (what == "notice" && more == "true") ++notices;
    if (what == "counter") {
      counterThere = true;
      f.counter = more != "-";
      if (f.counter && !more.empty()) f.changes = more;
    }
    if (what == "maymake") f.mayMake = more == "true";
    if (what == "trigram") f.trigram = true;
    for (std::size_t k = 0; k < indexes_.size(); ++k)
      if (what == "findindex" && PQgetvalue(check, i, 1) == indexes_[k] && more == comments_[k] + "|true") ++indexes;
  }
  f.notices = counterThere && notices == int(triggers_.size());
  f.indexes = findable_ && indexes == int(indexes_.size());
  return f;
}

PgFindPattern pgFindPattern(const std::string& folded) {
  PgFindPattern p;
  // Letters beyond ASCII counted as letters, whatever the database's locale says of them.
  int run = 0;
  for (char c : folded) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) == 0x80) continue;
    run = b >= 0x80 || std::isalnum(b) ? run + 1 : 0;
    p.trigram = p.trigram || run >= 3;
  }
  for (std::size_t i = 0; i + 1 < folded.size() && !p.regex; ++i) {
    const auto b = static_cast<unsigned char>(folded[i]), c = static_cast<unsigned char>(folded[i + 1]);
    p.regex = (b & 0xE0) == 0xC0 && (c & 0xC0) == 0x80 && smallOfACapital(char32_t(b & 0x1F) << 6 | (c & 0x3F));
  }
  if (!p.regex) {
    p.text = "%";
    for (char c : folded) {
      if (c == '%' || c == '_' || c == '\\') p.text += '\\';
      p.text += c;
    }
    p.text += "%";
    return p;
  }
  // The column holds its capitals beyond ASCII as they are: each such small letter matches its
  // capital too. Every other ASCII character but a letter or a digit is taken as it is (a
  // backslash before it), the other characters are no operators of a regular expression.
  for (std::size_t i = 0; i < folded.size();) {
    const auto b = static_cast<unsigned char>(folded[i]);
    const auto c = i + 1 < folded.size() ? static_cast<unsigned char>(folded[i + 1]) : 0;
    if ((b & 0xE0) == 0xC0 && (c & 0xC0) == 0x80) {
      const char32_t small = char32_t(b & 0x1F) << 6 | (c & 0x3F);
      const std::string letter = folded.substr(i, 2);
      if (smallOfACapital(small)) {
        const char32_t capital = small - 32;
        p.text += "[" + letter + char(0xC0 | (capital >> 6)) + char(0x80 | (capital & 0x3F)) + "]";
      } else {
        p.text += letter;
      }
      i += 2;
      continue;
    }
    if (b < 0x80 && !std::isalnum(b)) p.text += '\\';
    p.text += folded[i++];
  }
  return p;
}

KeysetSql pgFindBatches(const PgDialect& dialect, const std::string& memoTable, const std::string& select, bool window,
                        bool regex) {
  const KeyDecl& key = dialect.decl().keys[dialect.decl().find->key];
  const int n = int(key.fields.size());
  return byKind(dialect, [&](int mark) {
    if (!window)
      return keysetSql(dialect, key,
                       select + " FROM (SELECT x.* FROM " + dialect.table() + " x" + memoOf(memoTable, "x") +
                           " WHERE " + holds(dialect, memoTable, mark, regex, "x") + ") r");
    // The records beyond the bound, so many of them (the batch's limit), as a scan reads them
    // (the pattern looked for outside the batch, so that nothing leads the planner away from
    // the key's order); of them the ones that hold the pattern, the first `limit` (the
    // parameter after the pattern) in the batch's order, each beside the count looked at.
    const KeysetSql w = keysetSql(dialect, key, select + " FROM " + dialect.table() + " r");
    const std::string columns = columnsOf(select, "w");
    auto wrap = [&](const std::string& batch, bool desc) {
      if (batch.empty()) return batch;
      std::string order;
      for (int j = 0; j < n; ++j) order += dialect.keyExpr(key, j, "w.") + (desc ? " DESC, " : ", ");
      order += std::string("w.position") + (desc ? " DESC" : "");
      return "WITH w AS MATERIALIZED (" + batch +
             "), c AS (SELECT count(*) AS looked FROM w) SELECT f.*, c.looked FROM c LEFT JOIN LATERAL (SELECT " +
             columns + " FROM w" + memoOf(memoTable, "w") + " WHERE " + holds(dialect, memoTable, mark, regex, "w") +
             " ORDER BY " + order + " LIMIT $" + std::to_string(mark + 1) + "::bigint) f ON true";
    };
    KeysetSql out = w;
    out.fromStart = wrap(w.fromStart, false);
    out.fromEnd = wrap(w.fromEnd, true);
    out.fromValue = wrap(w.fromValue, false);
    out.forward = wrap(w.forward, false);
    out.backward = wrap(w.backward, true);
    for (auto& q : out.prefixAfter) q = wrap(q, false);
    for (auto& q : out.prefixUpTo) q = wrap(q, true);
    return out;
  });
}

KeysetSql pgIndexedBatches(const PgDialect& dialect, const std::string& memoTable, const std::string& select,
                           bool regex) {
  const FileDecl& decl = dialect.decl();
  const FindDecl& find = *decl.find;
  const KeyDecl& key = decl.keys[find.key];
  return byKind(dialect, [&](int mark) {
    // The records found, of the fields asked for, each from the index of the field or the memo
    // that holds the pattern (the index's candidates checked again against the text itself),
    // each once: a branch leaves out what an earlier one gives, so that nothing is sorted out.
    const std::string columns = columnsOf(select, "x");
    std::string found, earlier;
    auto branch = [&](const std::string& from, const std::string& test) {
      found += std::string(found.empty() ? "" : " UNION ALL ") + "SELECT " + columns + " FROM " + from + " WHERE " +
               test + (earlier.empty() ? "" : " AND (" + earlier + ") IS NOT TRUE");
      earlier += (earlier.empty() ? "" : " OR ") + test;
    };
    for (int f : find.fields) branch(dialect.table() + " x", matches("x." + dialect.column(f), mark, regex));
    if (find.memo && !memoTable.empty())
      branch(dialect.table() + " x JOIN " + memoTable + " m ON m.position = x.position",
             matches("m.memo", mark, regex));
    // Gathered whole by the indexes first, whatever the planner would guess: the records found
    // lie anywhere in the key.
    KeysetSql q = keysetSql(dialect, key, select + " FROM found r");
    const std::string with = "WITH found AS MATERIALIZED (" + found + ") ";
    for (std::string* s : {&q.fromStart, &q.fromEnd, &q.fromValue, &q.forward, &q.backward})
      if (!s->empty()) *s = with + *s;
    for (auto& s : q.prefixAfter)
      if (!s.empty()) s = with + s;
    for (auto& s : q.prefixUpTo)
      if (!s.empty()) s = with + s;
    return q;
  });
}

}  // namespace kx
