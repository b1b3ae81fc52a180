#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/files/record_store.h"
#include "runtime/files/sqlite_connection.h"
#include "runtime/files/sqlite_find.h"

namespace kx {

// The find index of one SQLite data file (sqlite_find.h) on the store's connection: whether the
// file holds it as declared, making it, and the scans of find anywhere. Only SqliteStore uses it.
class SqliteFindIndex {
 public:
  SqliteFindIndex(const FileDecl& decl, const SqlDialect& dialect, const SqliteFindSql& sql, SqliteConnection& db)
      : decl_(decl), dialect_(dialect), sql_(sql), db_(db) {}

  // The file's schema objects by name: their type and the statement that made them.
  struct Stored {
    std::string type, sql;
  };
  // Whether the file holds the index as declared, and few enough records off its order. Ends
  // with the index in use when it does, and the records looked through in key order when not.
  FileStatus check(const std::map<std::string, Stored>& schema, bool& holds);
  // The statements that make the index in a new file, in order.
  std::vector<std::string> createSql() const;
  // Makes the index afresh from the records, inside the caller's transaction.
  FileStatus build();
  // The index made (by createSql or build) is committed: in use from here on.
  void made() { inUse_ = true; }
  // The connection is closed: what was made on it (the temp table of terms) is gone.
  void forget();

  FileStatus scan(const std::string& text, Direction direction, const KeyBound& from, int limit, FieldSet fields,
                  RowBatch& rows);
  // The full-text table against the records, and every record's rank against the key's order.
  FileStatus checkIntegrity(std::vector<std::string>& problems);

 private:
  struct Statements;
  const SqliteFindSql::Batches& batchesOf(FieldSet fields);
  FileStatus found(const std::string& query, const BatchChoice& b, const KeyBound& from, int limit, FieldSet fields,
                   RowBatch& rows);
  // Looks at the records in key order, for at most `most` of them (0: every one); `complete`
  // false when it stopped there before it had `limit` rows or the key's end.
  FileStatus lookThrough(const std::string& folded, Direction direction, const KeyBound& from, int limit,
                         FieldSet fields, long most, RowBatch& rows, bool& complete);
  FileStatus termsStartingWith(const std::string& folded, std::vector<std::string>& terms);
  FileStatus dataVersion(std::int64_t& version);
  FileStatus count(const std::string& sql, long& n);

  const FileDecl& decl_;
  const SqlDialect& dialect_;
  const SqliteFindSql& sql_;
  SqliteConnection& db_;
  bool inUse_ = false;
  // The query of the terms a short text starts, as the file was when they were asked for.
  struct Terms {
    std::string text;
    std::int64_t version, changes;
    std::string query;
  };
  std::optional<Terms> terms_;
  std::map<std::uint64_t, SqliteFindSql::Batches> batches_;
};

}  // namespace kx
