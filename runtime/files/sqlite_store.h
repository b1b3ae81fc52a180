#pragma once
#include <memory>

#include "runtime/files/record_store.h"

namespace kx {

// A data file as one SQLite database in the current directory, named by FileDecl::fileName: a table
// of its records (rowid = position, AUTOINCREMENT so a position is never given out twice), an index
// for each key, and a table for the memo. The format is in docs/data-files.md: files made by
// earlier versions open as they are. Its connection is a SqliteConnection (sqlite_connection.h),
// its statements SqliteSql (sqlite_sql.h).
class SqliteStore final : public RecordStore {
 public:
  explicit SqliteStore(FileDecl decl);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  // Beyond the interface's codes: no file or one of 0 bytes is kFileNotFound; a database without
  // KX Shell's application id, one of a later format (a higher user_version), a missing record
  // table or column, or no permission is kFileError with SQLite's text (or "Not a KX Shell data
  // file", "Made by a newer KX Shell ..."); a file locked longer than the busy wait allows is
  // kFileBusy.
  FileStatus open() override;
  bool sameAsOpened() override;
  FileStatus create() override;
  FileStatus buildKeys() override;
  // A table of the file's own (docs/data-files.md), whose presence the open sees in the schema
  // it reads anyway: the mark costs the open nothing.
  FileStatus markKeysDamaged(const std::string& found) override;
  void close() override;
  bool isOpen() const override;
  std::string whereShown() const override { return {}; }
  // The database opened for writing, and the file and its folder (where the journal goes)
  // writable for this process, looked at when asked.
  bool mayChange() const override;

  // One prepared statement for each key, field set and kind of batch, kept while the file is open.
  FileStatus scanFields(int key, Direction direction, const KeyBound& from, int limit, FieldSet fields,
                        RowBatch& rows) override;
  // The find index's full-text query where the text has 3 characters or more; a shorter one looks
  // at the records in key order for a while first, and where they hold it too seldom asks the
  // index for the trigrams that start with it. A file that cannot hold the index (read-only, made
  // by an earlier version) is looked through in key order.
  FileStatus scanFound(const std::string& text, int key, Direction direction, const KeyBound& from, int limit,
                       FieldSet fields, RowBatch& rows) override;
  // SQLite's data_version, which others' commits change; no wait for a file another holds.
  FileStatus othersWrote(bool& wrote) override;
  FileStatus get(std::int64_t position, bool withMemo, std::optional<Row>& row) override;
  FileStatus find(int key, const std::vector<Value>& values, std::optional<Row>& row) override;
  // The memos of a batch in one statement.
  FileStatus fillMemos(std::vector<Row>& rows) override;
  // The file mapped into memory: a walk in key order reads its pages at random, each a system
  // call through the small page cache otherwise.
  void readingWhole() override;
  // Each key's order from its index alone, and the records in position order: a copy's reads.
  FileStatus digestKeyOrder(int key, std::optional<KeyDigest>& digest) override;
  bool readsInPositionOrder() const override { return true; }
  FileStatus scanPositions(std::int64_t after, int limit, std::vector<Row>& rows) override;

  FileStatus add(const RecordWrite& record, Row& added) override;
  FileStatus change(std::int64_t position, const RecordWrite& record, const Row* asRead) override;
  FileStatus remove(std::int64_t position, const Row* asRead) override;

  FileStatus beginWrites() override;
  FileStatus endWrites(bool commit) override;
  FileStatus put(const Row& row) override;
  // PRAGMA integrity_check, and memos without their record.
  FileStatus checkIntegrity(std::vector<std::string>& problems, std::vector<std::string>& notes) override;
  // On a copy of the file (sqlite_full_check.h).
  std::unique_ptr<FullCheck> fullCheck() const override;

  // A deferred BEGIN: the shared lock is taken by the first read and let go by the end.
  FileStatus beginSnapshot() override;
  void endSnapshot() override;

  long statements() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kx
