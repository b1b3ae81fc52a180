#pragma once
#include <libpq-fe.h>

#include <string>
#include <vector>

#include "runtime/files/keyset_sql.h"

// The SQL of a data file as a table of schema kxshell on a PostgreSQL server, built once from its
// declaration: the stored schema, the statements of the reads and writes, the open's check.
// Every name is fixed here: nothing the user gives ever becomes part of a statement's text.
namespace kx {

inline constexpr const char* kSchema = "kxshell";
// On the schema: what tells KX Shell's schema from anyone else's, as the application id does for a
// file. A schema kxshell without it is refused untouched.
inline constexpr const char* kMarker = "KX Shell catalogue, format 1";
// The format the marker names: a schema marked with a higher one is a later KX Shell's.
inline constexpr int kFormat = 1;
// The type of a field's column, as the server names it (format_type).
const char* columnType(FieldType t);
// KX Shell's advisory locks, each held to the end of its transaction: one KX Shell at a time makes
// the schema, and numbered adds take turns. In docs/server.md for other programs that add
// reports: do not renumber.
extern const std::string kCreatingTurn, kNumberingTurn;
// The time by the server's clock, as a stamped field holds it: seconds since 1970 UTC.
inline constexpr const char* kServerClock = "extract(epoch from clock_timestamp())::double precision";

// ASCII letters to small ones, as the server's names are.
std::string lower(std::string s);

// The server's spelling of the keyset queries: typed parameters $N, the columns in small letters,
// a noCase key as lower() of its text in the "C" collation (only A-Z folded, compared by bytes,
// as SQLite's NOCASE), a unique key's index without the position, parts joined in parentheses,
// and no value above all (the batches of a key's first fields stand in).
class PgDialect final : public SqlDialect {
 public:
  using SqlDialect::SqlDialect;
  std::string table() const override { return std::string(kSchema) + "." + lower(decl().label); }
  std::string column(int field) const override { return lower(decl().fields[field].name); }
  std::string positionColumn() const override { return "position"; }
  std::string keyColumn(const KeyDecl& key, int j) const override { return keyExpr(key, j, "r."); }
  std::string keyParam(const KeyDecl& key, int j, int mark) const override;
  std::string integerParam(int mark) const override { return "$" + std::to_string(mark) + "::bigint"; }
  bool positionInUniqueOrder() const override { return false; }
  std::string unionAll(const std::string& first, const std::string& second) const override {
    return "(" + first + ") UNION ALL (" + second + ")";
  }
  bool bindsAboveAll() const override { return false; }

  // Key field j of `key` of the table (`of` "") or of r ("r.").
  std::string keyExpr(const KeyDecl& key, int j, const std::string& of) const;
};

struct PgSql {
  explicit PgSql(const FileDecl& decl);

  PgDialect dialect;
  std::string table, memoTable, rowWithMemo, byPosition, byPositionWithMemo, add, addWithMemo, change, changeMemo,
      changeNoMemo, remove, put, putMemo, setval, schemaCheck, lockRow;
  // The bulk path of a copy: the records with their positions, and the memos.
  std::string copyRows, copyMemos;
  // The memos of the positions of an array.
  std::string memosOf;
  // A copy into a table that is empty and the role's own loads it without its keys, as pg_restore
  // does, and builds them after: one row, true when it may.
  std::string bulkWithoutKeys;
  std::vector<std::string> dropKeys, restoreKeys;
  // A position taken from the table's identity for the next add, and the adds at a position so
  // taken (its parameter after every other), which take the one for the add after them too (the
  // last column of their answer): a position known before the add is sent tells, once a lost
  // connection is made again, whether the add was made.
  std::string reserve, addAt, addWithMemoAt;
  // The writes of a record as read: only while it is still so. By whether the memo is compared.
  struct IfAsRead {
    std::string change, changeMemo, changeNoMemo, remove;
  };
  IfAsRead ifAsRead[2];
  bool numbered = false;             // a key gives the next free value in place of a taken one
  std::vector<std::string> keySql;   // CREATE INDEX of each key, also its comment
  std::vector<std::string> byValue;  // of each key
  // Of each key: every position in its order, for the digest of it (key_digest.h).
  std::vector<std::string> keyOrder;
  // A whole create, BEGIN to COMMIT, that takes its turn and makes what is missing, so that two
  // KX Shells that start at once on an empty database make one catalogue between them.
  std::vector<std::string> createAll;
  // One row when the file holds any record or memo.
  std::string anything;
  // A whole rebuild of the keys, BEGIN to COMMIT.
  std::vector<std::string> rebuildKeys;
  // The mark of damaged keys, BEGIN to COMMIT: each key's comment no longer its declaration, so
  // that the next open answers "keys must be rebuilt".
  std::vector<std::string> markKeys;
  // What the store's own check asks in one statement, and each key's check by amcheck.
  std::string integrityFacts;
  std::vector<std::string> keyChecks;

  // What the answer to schemaCheck says: ok, or the codes of PgStore::open with their texts;
  // `mayChange`, when given, whether the role may write the file's tables.
  FileStatus checked(const PGresult* r, bool* mayChange = nullptr) const;

  // A field's column; the text a parameter of field `i` takes, its mark `mark`.
  std::string column(int field) const { return dialect.column(field); }
  std::string typed(int field, int mark) const;
};

}  // namespace kx
