#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/files/record_store.h"

// The keyset queries of a key, written once for every SQL store: a batch of rows from the key's
// start, its end, a key value, or beside a point (key values, position), each one statement; and
// which of them a scan from a KeyBound takes. A store says only how its engine spells the parts
// (SqlDialect): its parameters, its columns, how it folds case, how it joins two parts.
namespace kx {

// How one SQL engine spells the parts of a keyset query, for one declared file. The record
// table is aliased r in every query.
class SqlDialect {
 public:
  explicit SqlDialect(const FileDecl& decl) : decl_(decl) {}
  virtual ~SqlDialect() = default;

  const FileDecl& decl() const { return decl_; }
  // The record table, as a statement names it.
  virtual std::string table() const = 0;
  // A field's column, and the position's, as the table names them.
  virtual std::string column(int field) const = 0;
  virtual std::string positionColumn() const = 0;
  // Key field j of `key` of r, as it is compared and ordered.
  virtual std::string keyColumn(const KeyDecl& key, int j) const = 0;
  // Parameter `mark` (counted from 1) as a value of key field j of `key`.
  virtual std::string keyParam(const KeyDecl& key, int j, int mark) const = 0;
  // Parameter `mark` as a whole number: a position or a limit.
  virtual std::string integerParam(int mark) const = 0;
  // Whether a unique key orders by the position after its fields, as its index does.
  virtual bool positionInUniqueOrder() const = 0;
  // The rows of `first`, then those of `second`, each a query with its own ORDER BY and LIMIT;
  // the caller adds the limit of the whole.
  virtual std::string unionAll(const std::string& first, const std::string& second) const = 0;
  // Whether a value above every value (Value::aboveAll) can be bound as a key value; where it
  // cannot, the batches of a key's first fields stand in for a bound that holds one.
  virtual bool bindsAboveAll() const = 0;
  // Where a query that goes by a key reads the key's fields from the key's own copy of them
  // (SQLite reads an indexed column from its index, even when it visits the record too), a read
  // also asks for what keyChecks() says, so that a damaged key is never shown as data: the record
  // joins the query a second time, under the alias t, by its position. Each is "" where a query
  // reads every value from the record itself.
  // The join of the record t to r (" CROSS JOIN ... t ON t.<position> = r.<position>").
  virtual std::string recordJoin() const { return {}; }
  // Field `field` of the record t.
  virtual std::string fromRecord(int /*field*/) const { return {}; }
  // 1 when `key` holds the entry of the record `of` ("r", "t"), by its own values, else 0.
  virtual std::string hasEntry(const KeyDecl& /*key*/, const std::string& /*of*/) const { return {}; }
  // Where a key's index has a copy (the same entries under another name, kept by the engine as it
  // keeps the index), a read by the key that the index alone serves reads its rows from the index
  // and the same range again from the copy, for the store to compare row by row: two runs of
  // adjacent entries, where a look-up of each row's record reads a page of the table a row. What
  // follows "FROM <table> r" for it, the key's own index named (or the copy's, given `copy`), so
  // that the copy is never compared with itself; "" where the key has no copy or `fields` are
  // not all in its index.
  virtual std::string onKeyIndex(const KeyDecl& /*key*/, FieldSet /*fields*/, bool /*copy*/) const { return {}; }

 private:
  const FileDecl& decl_;
};

// Which batch a scan takes, and what it binds, in this order: the bound's first `values` key
// values, the position bound when `withPosition`, then the limit.
struct BatchChoice {
  enum Kind {
    kFromStart,    // the key's first rows
    kFromEnd,      // its last rows, last first
    kFromValue,    // the rows at a key value or after it
    kForward,      // beside a point: the same value past the position, then greater ones
    kBackward,     // the same, before the point, nearest first
    kPrefixAfter,  // the rows past the first `values` fields
    kPrefixUpTo,   // the rows up to them, nearest first
    kNothing,      // no row lies that way: nothing to ask
  };
  static constexpr int kKinds = kNothing;

  Kind kind = kFromStart;
  int values = 0;
  bool withPosition = false;
  std::int64_t position = 0;
};

// The batch that reads `direction` from `from`. Records with equal key values follow one another
// by position, so a point's position bound moves by one past a record the bound excludes.
BatchChoice chooseBatch(const SqlDialect& dialect, Direction direction, const KeyBound& from);

// Every batch of one key, on one select list.
struct KeysetSql {
  std::string fromStart, fromEnd, fromValue, forward, backward;
  // By the length of the prefix (from 1), where the dialect cannot bind a value above all.
  std::vector<std::string> prefixAfter, prefixUpTo;

  // The statement of a batch. REQUIRES: not kNothing.
  const std::string& of(const BatchChoice& batch) const;
};

// What a read of `fields` asks for beyond them, to find a key at odds with its records: given
// `scanned` (the key the read goes by), the record joined (the fields not of that key are then read
// from it, so that this costs no more than the read alone) and the key's fields as the record holds
// them, to compare with those the key gave; given `entries`, of every other key whose fields the
// row holds, whether it has the record's entry: a look into that key a row, for the reads of one
// record (a form's), not a list's. Nothing where the dialect needs none (SqlDialect::recordJoin).
// Where the key's index serves the read alone and has a copy (SqlDialect::onKeyIndex), no record
// is joined: the store compares the rows with the copy's instead.
struct KeyChecks {
  const KeyDecl* scanned = nullptr;
  std::string join;           // the record joined, or ""
  std::string index;          // the key's index named, to be compared with its copy, or ""
  std::vector<int> compared;  // fields of the key scanned
  std::vector<int> entries;   // keys, by their place in the declaration
  std::string columns;        // ", <item> ...": select items in that order
};
KeyChecks keyChecks(const SqlDialect& dialect, FieldSet fields, const KeyDecl* scanned, bool entries);

// "SELECT r.<position>, r.<field> ... FROM <table> r" for the fields in `fields`, in their
// declared order, then the columns of `checks` where given (and the record it joins).
std::string selectOf(const SqlDialect& dialect, FieldSet fields, const KeyChecks* checks = nullptr);
// The batches of `key` on `select`, a select list of the record table aliased r.
KeysetSql keysetSql(const SqlDialect& dialect, const KeyDecl& key, const std::string& select);
// The first record by position whose key has exactly the values of parameters 1 on, on `select`.
std::string byValueSql(const SqlDialect& dialect, const KeyDecl& key, const std::string& select);
// The fields a scan of `key` gives: those asked for and the key's own, since the cursor's point
// is made of them.
FieldSet withKeyFields(const FileDecl& decl, int key, FieldSet fields);

// The batches of each key for each set of fields asked for, built on first use and kept for the
// life of the store's connection. `Kept` is what a store keeps beside each (its statements).
template <class Kept>
class KeysetsByFields {
 public:
  struct Entry {
    KeysetSql sql;
    KeyChecks checks;  // what each row brings after its fields
    Kept kept{};
  };
  explicit KeysetsByFields(const SqlDialect& dialect) : dialect_(dialect) {}

  Entry& of(int key, FieldSet fields) {
    auto [it, made] = entries_.try_emplace({key, fields.bits()});
    const KeyDecl& k = dialect_.decl().keys[key];
    if (made) {
      it->second.checks = keyChecks(dialect_, fields.with(FieldSet::of(k.fields)), &k, false);
      it->second.sql = keysetSql(dialect_, k, selectOf(dialect_, fields, &it->second.checks));
    }
    return it->second;
  }
  void clear() { entries_.clear(); }

 private:
  const SqlDialect& dialect_;
  std::map<std::pair<int, std::uint64_t>, Entry> entries_;
};

}  // namespace kx
