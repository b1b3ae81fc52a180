#pragma once
#include <libpq-fe.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/files/keyset_sql.h"
#include "runtime/files/pg_sql.h"

// What the server keeps of a file beside its keys, as SQL: the signs of change that keep the
// lists fresh, and find anywhere (FileDecl::find) over the records that hold a text, capitals
// and small letters alike as find_text.h folds them.
//
// Signs of change: every statement that writes the file's tables (from KX Shell or any other
// program) notifies the channel kxshell_<label> and moves the sequence kxshell.<label>_changes,
// in a statement trigger whose function runs as its owner. A store on a direct connection
// LISTENs; behind a transaction pooler, where a notification cannot reach its listener, it asks
// the sequence. The sequence moves when the statement runs, before its commit: the trigger holds
// a shared advisory lock to the end of its transaction, so that the one who asks sees a write
// still in progress and asks again.
//
// Find anywhere: GIN trigram indexes (pg_trgm) of the description and memo with A-Z made small,
// where the database has the extension; else the records are looked through in key order. The
// other capitals that find folds are left in the index (folding them costs ten times lower() at
// every look at a record): a text with such a letter is asked as a regular expression that takes
// the letter's capital too.
namespace kx {

struct PgFindSql {
  PgFindSql(const FileDecl& decl, const PgSql& sql);

  // Rows for the answer of the schema check (PgSql::schemaCheck, UNION ALL ...).
  std::string checkRows;
  // Inside a create's or a key rebuild's transaction, after the keys: what is missing made, what
  // is there made again.
  std::vector<std::string> make;
  // The find indexes alone, for a load without its keys.
  std::vector<std::string> dropIndexes, makeIndexes;
  // Behind a pooler: the sequence's value, and whether a write that moved it may not have
  // committed yet.
  std::string counter;
  // Inside a transaction that wrote: the sequence's value, and how often the transaction's own
  // statements moved it (the trigger counts them in a setting of the transaction).
  std::string afterOwn;
  std::string channel, listen;

  // What the check's answer found of them.
  struct Found {
    bool notices = false;                // the triggers, enabled, their function and the sequence
    bool counter = false;                // the sequence may be read by this role
    std::optional<std::string> changes;  // its value, where no write was in progress
    bool trigram = false;                // the extension is there
    bool indexes = false;                // the find indexes, as made and valid
    bool mayMake = false;                // this role may make them (it owns the tables)
  };
  Found found(const PGresult* check) const;
  // Whether what was found is whole: where it is not and the role may make it, the key rebuild
  // makes it.
  bool whole(const Found& f) const { return f.notices && (!f.trigram || !findable_ || f.indexes); }

 private:
  bool findable_ = false;
  std::vector<std::string> triggers_, indexes_, comments_;
};

// A text column with A-Z made small: the expression the find indexes are made on, which a query
// repeats exactly for an index to serve it.
std::string pgFolded(const std::string& column);

// The text (folded, UTF-8) as the pattern the batches take, which finds it anywhere in a column
// as pgFolded gives it: LIKE's, its own characters taken as they are; where the text holds a
// small letter beyond ASCII that find folds a capital to, a regular expression's (`regex`), with
// that letter or its capital at its place.
// `trigram`: the text has three letters or digits in a row, of which pg_trgm makes a trigram to
// look up (it takes no other character into one).
struct PgFindPattern {
  std::string text;
  bool regex = false;
  bool trigram = false;
};
PgFindPattern pgFindPattern(const std::string& folded);

// Every batch of the find's key on the fields in `select` ("SELECT r.position, r.descr ...", no
// FROM), over the records whose find fields or memo hold the pattern: the parameter after the
// batch's own (see BatchChoice), whichever batch it is. `window`: only so many records beyond
// the bound are looked at (the batch's limit), the page's limit is the parameter after the
// pattern, and each row carries, last, how many were looked at (one row of NULLs and the count
// where none held it); else every record is. `regex`: the pattern is a regular expression.
KeysetSql pgFindBatches(const PgDialect& dialect, const std::string& memoTable, const std::string& select, bool window,
                        bool regex);
// The same batches over the records the find indexes give, all of them gathered first: for a
// text that the records near the bound hold too seldom.
KeysetSql pgIndexedBatches(const PgDialect& dialect, const std::string& memoTable, const std::string& select,
                           bool regex);

}  // namespace kx
