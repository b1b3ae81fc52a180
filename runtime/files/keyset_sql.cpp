#include "runtime/files/keyset_sql.h"

#include <algorithm>

namespace kx {

BatchChoice chooseBatch(const SqlDialect& dialect, Direction direction, const KeyBound& from) {
  const bool forward = direction == Direction::Forward;
  if (from.atStart()) return {forward ? BatchChoice::kFromStart : BatchChoice::kFromEnd};
  if (!dialect.bindsAboveAll()) {
    // A field above every value: the rows past (or up to) the fields before it.
    const auto above = std::find_if(from.values.begin(), from.values.end(),
                                    [](const Value& v) { return v.kind == Value::Kind::AboveAll; });
    if (above != from.values.end()) {
      const int j = int(above - from.values.begin());
      if (j == 0) return {forward ? BatchChoice::kNothing : BatchChoice::kFromEnd};
      return {forward ? BatchChoice::kPrefixAfter : BatchChoice::kPrefixUpTo, j};
    }
  }
  const int n = int(from.values.size());
  // A key value alone, before every record that has it (a search): what lies at or after it is one
  // range, and the two-part form would only copy every row through its UNION ALL.
  if (forward && from.inclusive && from.position == KeyBound::kBeforeAll) return {BatchChoice::kFromValue, n};
  std::int64_t bound = from.position;
  if (!from.inclusive) bound += forward ? 1 : -1;
  return {forward ? BatchChoice::kForward : BatchChoice::kBackward, n, true, bound};
}

const std::string& KeysetSql::of(const BatchChoice& batch) const {
  switch (batch.kind) {
    case BatchChoice::kFromStart: return fromStart;
    case BatchChoice::kFromEnd: return fromEnd;
    case BatchChoice::kFromValue: return fromValue;
    case BatchChoice::kForward: return forward;
    case BatchChoice::kBackward: return backward;
    case BatchChoice::kPrefixAfter: return prefixAfter[batch.values];
    case BatchChoice::kPrefixUpTo:
    case BatchChoice::kNothing: break;
  }
  return prefixUpTo[batch.values];
}

KeyChecks keyChecks(const SqlDialect& dialect, FieldSet fields, const KeyDecl* scanned, bool entries) {
  KeyChecks c;
  c.scanned = scanned;
  const std::vector<KeyDecl>& keys = dialect.decl().keys;
  if (scanned) c.index = dialect.onKeyIndex(*scanned, fields, false);
  if (scanned && c.index.empty() && !dialect.recordJoin().empty()) {
    c.join = dialect.recordJoin();
    for (int f : scanned->fields) {
      c.compared.push_back(f);
      c.columns += ", " + dialect.fromRecord(f);
    }
  }
  for (std::size_t k = 0; entries && k < keys.size(); ++k) {
    if (&keys[k] == scanned || !fields.covers(FieldSet::of(keys[k].fields))) continue;
    if (std::string item = dialect.hasEntry(keys[k], c.join.empty() ? "r" : "t"); !item.empty()) {
      c.entries.push_back(int(k));
      c.columns += ", " + item;
    }
  }
  return c;
}

std::string selectOf(const SqlDialect& dialect, FieldSet fields, const KeyChecks* checks) {
  const bool joined = checks && !checks->join.empty();
  std::string select = "SELECT r." + dialect.positionColumn();
  for (std::size_t i = 0; i < dialect.decl().fields.size(); ++i) {
    if (!fields.has(int(i))) continue;
    const std::vector<int>& ofKey = joined ? checks->scanned->fields : std::vector<int>{};
    const bool fromKey = std::find(ofKey.begin(), ofKey.end(), int(i)) != ofKey.end();
    select += ", " + (joined && !fromKey ? dialect.fromRecord(int(i)) : "r." + dialect.column(int(i)));
  }
  if (checks) select += checks->columns;
  return select + " FROM " + dialect.table() + " r" + (checks ? checks->index : "") + (joined ? checks->join : "");
}

namespace {

std::string equalToParams(const SqlDialect& dialect, const KeyDecl& key) {
  std::string eq;
  for (int j = 0; j < int(key.fields.size()); ++j)
    eq += (j ? " AND " : "") + dialect.keyColumn(key, j) + " = " + dialect.keyParam(key, j, j + 1);
  return eq;
}

}  // namespace

KeysetSql keysetSql(const SqlDialect& dialect, const KeyDecl& key, const std::string& select) {
  const std::string pos = "r." + dialect.positionColumn();
  const int n = int(key.fields.size());
  const bool byPosition = !key.unique || dialect.positionInUniqueOrder();
  auto order = [&](bool desc) {
    std::string o;
    for (int j = 0; j < n; ++j) o += (j ? ", " : "") + dialect.keyColumn(key, j) + (desc ? " DESC" : "");
    if (byPosition) o += ", " + pos + (desc ? " DESC" : "");
    return " ORDER BY " + o;
  };
  // The first `upTo` key fields, or their parameters: a row value only where there are several,
  // so that a plain comparison keeps the column's collation and its index (in SQLite a row value
  // with the collation named in it scans the whole index).
  auto fieldsOf = [&](int upTo, bool params) {
    std::string o;
    for (int j = 0; j < upTo; ++j)
      o += (j ? ", " : "") + (params ? dialect.keyParam(key, j, j + 1) : dialect.keyColumn(key, j));
    return upTo > 1 ? "(" + o + ")" : o;
  };
  const std::string eq = equalToParams(dialect, key);
  const std::string bound = dialect.integerParam(n + 1), limit = " LIMIT " + dialect.integerParam(n + 2);
  // A batch in one statement, in two parts so that a long run of equal keys costs nothing: the
  // same key value on the far side of the position, then the key values beyond it. UNION ALL
  // gives the first part's rows first, and the outer limit stops the second part as soon as the
  // first has given enough.
  auto twoParts = [&](const char* posCmp, const char* posOrder, const char* keyCmp, bool desc) {
    return dialect.unionAll(
               select + " WHERE " + eq + " AND " + pos + " " + posCmp + " " + bound + " ORDER BY " + pos + posOrder +
                   limit,
               select + " WHERE " + fieldsOf(n, false) + " " + keyCmp + " " + fieldsOf(n, true) + order(desc) + limit) +
           limit;
  };
  // A unique key has at most one record of a value: one range, less that record where it lies on
  // the near side of the position, where the two parts would copy every row through UNION ALL.
  auto onePart = [&](const char* keyCmp, const char* posCmp, bool desc) {
    return select + " WHERE " + fieldsOf(n, false) + " " + keyCmp + " " + fieldsOf(n, true) + " AND NOT (" + eq +
           " AND " + pos + " " + posCmp + " " + bound + ")" + order(desc) + limit;
  };
  KeysetSql q;
  q.fromStart = select + order(false) + " LIMIT " + dialect.integerParam(1);
  q.fromEnd = select + order(true) + " LIMIT " + dialect.integerParam(1);
  q.fromValue = select + " WHERE " + fieldsOf(n, false) + " >= " + fieldsOf(n, true) + order(false) + " LIMIT " +
                dialect.integerParam(n + 1);
  q.forward = key.unique ? onePart(">=", "<", false) : twoParts(">=", "", ">", false);
  q.backward = key.unique ? onePart("<=", ">", true) : twoParts("<=", " DESC", "<", true);
  if (!dialect.bindsAboveAll()) {
    q.prefixAfter.resize(n);
    q.prefixUpTo.resize(n);
    for (int j = 1; j < n; ++j) {
      const std::string lim = " LIMIT " + dialect.integerParam(j + 1);
      q.prefixAfter[j] = select + " WHERE " + fieldsOf(j, false) + " > " + fieldsOf(j, true) + order(false) + lim;
      q.prefixUpTo[j] = select + " WHERE " + fieldsOf(j, false) + " <= " + fieldsOf(j, true) + order(true) + lim;
    }
  }
  return q;
}

std::string byValueSql(const SqlDialect& dialect, const KeyDecl& key, const std::string& select) {
  return select + " WHERE " + equalToParams(dialect, key) + " ORDER BY r." + dialect.positionColumn() + " LIMIT 1";
}

FieldSet withKeyFields(const FileDecl& decl, int key, FieldSet fields) {
  return fields.with(FieldSet::of(decl.keys[key].fields));
}

}  // namespace kx
