/*
 * Finds the records that hold a text, in key order and a batch at a time, and builds and checks
 * the index that makes this quick. check() compares the stored schema with the declared one and
 * sets inUse_, which scan() reads to choose its way: a full-text query, a bounded look at the
 * records with the index's terms to fall back on, or a look through the key without the index.
 * Both ways of reading append to the caller's rows. The terms of the last short text are kept
 * until the file changes or forget() is called.
 */
#include "runtime/files/sqlite_find_index.h"

#include "runtime/files/find_text.h"
#include "runtime/files/store_rules.h"

namespace kx {

namespace {

FileStatus ok() { return {}; }

// A text of one or two characters has no trigram of its own: the records are looked at in key
// order for so many first, which finds a page at once wherever the text is common.
constexpr long kLookFirst = 200;
// A scan that looks at each record asks for them so many at a time.
constexpr int kLookBatch = 200;

}  // namespace

// Runs a statement that gives one number. A result without a row counts as a failure, and `n` then
// keeps its old value.
FileStatus SqliteFindIndex::count(const std::string& sql, long& n) {
  FileStatus status;
  sqlite3_stmt* s = db_.statement(sql, status);
  if (!s) return status;
  Use use(s);
  ++db_.count;
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return db_.error();
  n = long(sqlite3_column_int64(s, 0));
  return ok();
}

// An index that does not match is no error: `holds` comes back false and scan() does without it.
// The SQL texts are compared whole, so a changed declaration makes the stored index count as
// missing.
FileStatus SqliteFindIndex::check(const std::map<std::string, Stored>& schema, bool& holds) {
  holds = true;
  for (const SqliteFindSql::Object& o : sql_.objects) {
    auto it = schema.find(o.name);
    if (it == schema.end() || it->second.type != o.type || it->second.sql != o.sql) holds = false;
  }
  for (const std::string& t : sql_.shadowTables)
    if (!schema.count(t)) holds = false;
  // Asked only once the schema matches, since the statement needs the order table to prepare. 1000
  // records off the order still hold; the query stops counting at 1001, which is enough to refuse.
  if (holds) {
    long off = 0;
    if (FileStatus s = count(sql_.offOrderSql, off); !s.ok()) return s;
    holds = off <= long(kMostOffOrderRecords);
  }
  inUse_ = holds;
  return ok();
}

std::vector<std::string> SqliteFindIndex::createSql() const {
  std::vector<std::string> out;
  for (const SqliteFindSql::Object& o : sql_.objects) out.push_back(o.sql);
  return out;
}

// Drops come first and are harmless where nothing exists. The ranks must be filled before the
// texts, because the full-text rebuild reads a view that joins each record to its rank. The first
// failing step ends the build, with the earlier ones already run.
FileStatus SqliteFindIndex::build() {
  std::vector<std::string> steps = sql_.dropSql;
  for (const SqliteFindSql::Object& o : sql_.objects) steps.push_back(o.sql);
  steps.push_back(sql_.fillRanksSql);
  steps.push_back(sql_.fillTextSql);
  for (const std::string& text : steps)
    if (FileStatus s = db_.exec(text.c_str()); !s.ok()) return s;
  return ok();
}

// The kept terms go too: their version and change count mean something only on the connection they
// were read from. The SQL in batches_ depends on the declaration alone and can stay.
void SqliteFindIndex::forget() {
  inUse_ = false;
  terms_.reset();
}

const SqliteFindSql::Batches& SqliteFindIndex::batchesOf(FieldSet fields) {
  auto [it, made] = batches_.try_emplace(fields.bits());
  if (made) it->second = sql_.batches(fields);
  return it->second;
}

FileStatus SqliteFindIndex::scan(const std::string& text, Direction direction, const KeyBound& from, int limit,
                                 FieldSet fields, RowBatch& rows) {
  const BatchChoice b = chooseBatch(dialect_, direction, from);
  if (b.kind == BatchChoice::kNothing) return ok();
  const std::string folded = foldForFind(text);
  bool complete = false;
  // With 0 for `most`, the look goes on until the limit is met or the key ends.
  if (!inUse_) return lookThrough(folded, direction, from, limit, fields, 0, rows, complete);
  if (utf8Length(text) >= 3) return found(phraseQuery(text), b, from, limit, fields, rows);
  // The caller's batch may already hold rows, so only those added from here on are dropped again.
  const std::size_t before = rows.size();
  if (FileStatus s = lookThrough(folded, direction, from, limit, fields, kLookFirst, rows, complete);
      !s.ok() || complete)
    return s;
  // Seldom here: the index says where, from the trigrams the text starts (every character
  // starts one: the texts are padded).
  while (rows.size() > before) rows.dropLast();
  // The terms are the same while the file is: a list that pages through the records found asks
  // once.
  std::int64_t version = 0;
  if (FileStatus s = dataVersion(version); !s.ok()) return s;
  // data_version moves when another connection commits but not for this one's own writes, which
  // the change count covers. Both must be unchanged for the kept terms to serve.
  const std::int64_t changes = sqlite3_total_changes64(db_.db());
  if (!terms_ || terms_->text != folded || terms_->version != version || terms_->changes != changes) {
    std::vector<std::string> terms;
    if (FileStatus s = termsStartingWith(folded, terms); !s.ok()) return s;
    // A text that starts no term is kept as well, with an empty query, so that asking again costs
    // no second search.
    terms_ = Terms{folded, version, changes, terms.empty() ? std::string() : anyTermQuery(terms)};
  }
  // No term means no record, and an empty string is not a query that FTS5 accepts.
  if (terms_->query.empty()) return ok();
  return found(terms_->query, b, from, limit, fields, rows);
}

FileStatus SqliteFindIndex::found(const std::string& query, const BatchChoice& b, const KeyBound& from, int limit,
                                  FieldSet fields, RowBatch& rows) {
  FileStatus status;
  sqlite3_stmt* s = db_.statement(batchesOf(fields).found.of(b), status);
  if (!s) return status;
  Use use(s);
  // The parameters follow the order in batches(): the query, the key value, the position, the
  // limit. Going forward from a record they are ?1 to ?4; from the start the limit is already ?2.
  int arg = 1;
  sqlite3_bind_text(s, arg++, query.data(), int(query.size()), SQLITE_TRANSIENT);
  for (int i = 0; i < b.values; ++i) bindValue(s, arg++, from.values[i]);
  if (b.withPosition) sqlite3_bind_int64(s, arg++, b.position);
  sqlite3_bind_int64(s, arg, limit);
  ++db_.count;
  const std::size_t n = decl_.fields.size();
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW)
    fillRow(rows.add(), sqlite3_column_int64(s, 0), n, fields,
            [&](Value& v, int, int col) { assignColumn(v, s, col); });
  return rc == SQLITE_DONE ? ok() : db_.error();
}

FileStatus SqliteFindIndex::lookThrough(const std::string& folded, Direction direction, const KeyBound& from, int limit,
                                        FieldSet fields, long most, RowBatch& rows, bool& complete) {
  const SqliteFindSql::Batches& batches = batchesOf(fields);
  const int texts = sql_.textColumn(fields);
  const int textCount = int(decl_.find->fields.size()) + (decl_.find->memo && decl_.memo ? 1 : 0);
  const int keyField = decl_.keys[decl_.find->key].fields[0];
  // Column 0 is the position, then come the chosen fields in declaration order. With fields 0, 2
  // and 3 chosen and field 2 the key, the key is in column 2. `fields` must include the key field
  // for this to point at it.
  int keyColumn = 1;
  for (int i = 0; i < keyField; ++i) keyColumn += fields.has(i);
  const std::size_t n = decl_.fields.size();
  KeyBound bound = from;
  long looked = 0;
  int taken = 0;
  complete = false;
  for (;;) {
    const BatchChoice b = chooseBatch(dialect_, direction, bound);
    if (b.kind == BatchChoice::kNothing) break;
    FileStatus status;
    sqlite3_stmt* s = db_.statement(batches.scanned.of(b), status);
    if (!s) return status;
    Use use(s);
    int arg = 1;
    for (int i = 0; i < b.values; ++i) bindValue(s, arg++, bound.values[i]);
    if (b.withPosition) sqlite3_bind_int64(s, arg++, b.position);
    sqlite3_bind_int64(s, arg, kLookBatch);
    ++db_.count;
    int got = 0, rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      ++got;
      ++looked;
      bool holds = false;
      for (int t = 0; t < textCount && !holds; ++t) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, texts + t));
        holds = p && holdsFolded(std::string_view(p, std::size_t(sqlite3_column_bytes(s, texts + t))), folded);
      }
      if (holds) {
        fillRow(rows.add(), sqlite3_column_int64(s, 0), n, fields,
                [&](Value& v, int, int col) { assignColumn(v, s, col); });
        // Leaves `rc` at SQLITE_ROW, which the check after the loop therefore accepts.
        if (++taken == limit) break;
      }
      // Moves past records that do not hold the text too, so the next batch goes on from the last
      // one looked at.
      bound = KeyBound{{columnValue(s, keyColumn)}, sqlite3_column_int64(s, 0), false};
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return db_.error();
    // A short batch means the key has ended. With 450 records and no match, an unbounded look
    // reads 200, 200 and 50 and is complete; one bounded at 200 stops after the first batch,
    // incomplete.
    if (taken == limit || got < kLookBatch) {
      complete = true;
      break;
    }
    if (most > 0 && looked >= most) break;
  }
  return ok();
}

FileStatus SqliteFindIndex::dataVersion(std::int64_t& version) {
  FileStatus status;
  sqlite3_stmt* s = db_.statement("PRAGMA data_version", status);
  if (!s) return status;
  Use use(s);
  if (sqlite3_step(s) != SQLITE_ROW) return db_.error();
  version = sqlite3_column_int64(s, 0);
  return ok();
}

FileStatus SqliteFindIndex::termsStartingWith(const std::string& folded, std::vector<std::string>& terms) {
  FileStatus status;
  sqlite3_stmt* s = db_.statement(sql_.termsSql, status);
  if (!s) return status;
  Use use(s);
  // Every term that starts with the text lies between it and the text with a byte after it that
  // no UTF-8 holds.
  const std::string upTo = folded + '\xFF';
  sqlite3_bind_text(s, 1, folded.data(), int(folded.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, upTo.data(), int(upTo.size()), SQLITE_TRANSIENT);
  ++db_.count;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    std::string term(t ? t : "", std::size_t(sqlite3_column_bytes(s, 0)));
    // Keeps only terms that really begin with the text. A record ending in "b" is found for "b"
    // through its padded last trigram.
    if (term.compare(0, folded.size(), folded) == 0) terms.push_back(std::move(term));
  }
  return rc == SQLITE_DONE ? ok() : db_.error();
}

// What is wrong with the index goes into `problems` while the status stays ok; only a count that
// cannot run is returned as a failure.
FileStatus SqliteFindIndex::checkIntegrity(std::vector<std::string>& problems) {
  if (!inUse_) {
    problems.push_back("find index missing: the key rebuild makes it");
    return ok();
  }
  if (sqlite3_exec(db_.db(), sql_.checkTextSql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    problems.push_back("find index does not match the records: " + std::string(sqlite3_errmsg(db_.db())));
  ++db_.count;
  const std::pair<const std::string*, const char*> counts[] = {
      {&sql_.unrankedSql, "records missing from the find index's order"},
      {&sql_.rankedGoneSql, "find index ranks of records no longer there"},
      {&sql_.outOfOrderSql, "records out of key order in the find index"},
  };
  for (const auto& [sql, what] : counts) {
    long n = 0;
    if (FileStatus s = count(*sql, n); !s.ok()) return s;
    if (n != 0) problems.push_back(std::string(what) + ": " + std::to_string(n));
  }
  return ok();
}

}  // namespace kx
