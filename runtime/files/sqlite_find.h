#pragma once
#include <string>
#include <vector>

#include "runtime/files/keyset_sql.h"

// The find index of an SQLite data file (FileDecl::find), built once from its declaration: the
// stored schema and the statements that read it.
//
// The records are ranked in the find key's order (<label>_FIND_ORDER: RANK, POSITION), and a
// trigram full-text table (FTS5, <label>_FIND) holds their text under their rank. A full-text
// query then gives the records that hold a text in key order by itself, from any record on,
// whatever the number of records that hold it elsewhere. Triggers on the record and memo tables
// keep both true, whoever writes: a new record takes a rank between its neighbours, and where two
// neighbours have none left between them it takes one below every rank (-POSITION), and the
// queries take such records in key order as well. The key rebuild ranks every record afresh.
namespace kx {

// Past so many records off the order, opening asks for the key rebuild, which ranks all afresh.
inline constexpr long kMostOffOrderRecords = 1000;

struct SqliteFindSql {
  SqliteFindSql(const FileDecl& decl, const SqlDialect& dialect);

  // A schema object of the index, as sqlite_schema holds it.
  struct Object {
    std::string type, name, sql;
  };
  // In the order they are made; dropped the other way round.
  std::vector<Object> objects;
  // The full-text table's own tables, which must be there for it to work.
  std::vector<std::string> shadowTables;
  std::vector<std::string> dropSql;
  // After the objects are made: every record ranked, then the full-text table filled.
  std::string fillRanksSql, fillTextSql;
  // The number of records off the order, up to one more than the most a rebuild lets be.
  std::string offOrderSql;
  // The consistency of the full-text table with the records, and of the ranks with the key.
  std::string checkTextSql, unrankedSql, rankedGoneSql, outOfOrderSql;
  // The terms (trigrams) that start with ?1, up to ?2, for a text too short for a full-text query.
  std::string termsSql;

  // The statements of one key's batches for one select list: the batches of the full-text
  // query (parameter 1 the query, then as keysetSql binds them), and the batches of the key
  // with each record's text for a scan that looks at each (the select list's columns, then one
  // for each find field and one for the memo, as text).
  struct Batches {
    KeysetSql found, scanned;
  };
  Batches batches(FieldSet fields) const;
  // Where the columns of the texts begin in a row of `scanned`, counted from 0.
  int textColumn(FieldSet fields) const;

 private:
  const FileDecl& decl_;
  const SqlDialect& dialect_;
  std::string fts_, order_;
};

// A text as the full-text query for the records that hold it: a phrase of its trigrams. For a
// text of 3 characters or more.
std::string phraseQuery(const std::string& utf8);
// The query for the records that hold any of these terms.
std::string anyTermQuery(const std::vector<std::string>& terms);
// The count of characters of a UTF-8 text.
std::size_t utf8Length(const std::string& utf8);

}  // namespace kx
