#pragma once
#include <memory>
#include <string>

#include "runtime/files/record_store.h"
#include "runtime/files/store_place.h"

namespace kx {

// A connection to a PostgreSQL server that one or more PgStores speak through. Stores that share
// one share its transactions too: the writes of all of them between beginWrites() and endWrites()
// are one transaction (kxdata copies a whole catalogue so). Made unconnected; the first open
// connects.
class PgSession;
std::shared_ptr<PgSession> pgSession(std::string conninfo);

// A data file as a table of schema `kxshell` on a PostgreSQL server: kxshell.reports with its
// memo table kxshell.instruct, kxshell.rozodi. The same columns as the SQLite files (in lower
// case), positions from an identity column that never cycles, a btree index for each key (a
// noCase key on the text with only A-Z folded, in byte order), and a marker on the schema: a
// schema kxshell without it belongs to another program and is never changed. The format is in
// docs/server.md. Its connection is a PgSession (pg_session.h), its statements PgSql (pg_sql.h).
//
// Every wait for the server is one round trip, counted by statements(): a read is one (the read
// snapshot's start goes with it, its end with the next request), a write is one transaction of
// one round trip, an open one after connecting.
//
// Two users at once: a change or delete given the record as read locks the record's row before
// it compares, so that what it waited for is compared too; adds to a file with a numbered key take
// turns (an advisory lock), so that each counts after the one before it. A lost connection keeps
// the server's own words for why it ended, where it said.
class PgStore final : public RecordStore {
 public:
  PgStore(FileDecl decl, std::shared_ptr<PgSession> session);
  ~PgStore() override;
  PgStore(const PgStore&) = delete;
  PgStore& operator=(const PgStore&) = delete;

  // Beyond the interface's codes: no schema kxshell, or no table of the file, is kFileNotFound; a
  // schema without KX Shell's marker, a missing column, no right to read the table, a database
  // that is not UTF-8, the server unreachable or refusing us, is kFileError with the server's text.
  FileStatus open() override;
  // The connection, when none is made.
  void startOpening() override;
  // False once the connection is lost: every step fails with libpq's text then, until the file
  // is opened afresh, on a new connection.
  bool sameAsOpened() override;
  FileStatus create() override;
  FileStatus buildKeys() override;
  // On each key's comment, which the open compares with its declaration.
  FileStatus markKeysDamaged(const std::string& found) override;
  void close() override;
  bool isOpen() const override;
  std::string whereShown() const override;
  // The role's grants to insert, update and delete in the file's tables, on a server that is not
  // a standby, as the last open found them.
  bool mayChange() const override;

  // Only the fields asked for (and the key's) come over the connection.
  FileStatus scanFields(int key, Direction direction, const KeyBound& from, int limit, FieldSet fields,
                        RowBatch& rows) override;
  // The records looked through in key order on the server.
  FileStatus scanFound(const std::string& text, int key, Direction direction, const KeyBound& from, int limit,
                       FieldSet fields, RowBatch& rows) override;
  FileStatus othersWrote(bool& wrote) override;
  FileStatus get(std::int64_t position, bool withMemo, std::optional<Row>& row) override;
  FileStatus find(int key, const std::vector<Value>& values, std::optional<Row>& row) override;
  // The memos of a batch in one round trip.
  FileStatus fillMemos(std::vector<Row>& rows) override;

  FileStatus add(const RecordWrite& record, Row& added) override;
  FileStatus change(std::int64_t position, const RecordWrite& record, const Row* asRead) override;
  FileStatus remove(std::int64_t position, const Row* asRead) override;

  FileStatus beginWrites() override;
  FileStatus endWrites(bool commit) override;
  FileStatus put(const Row& row) override;
  // On the server, in one round trip: a million positions never cross the connection.
  FileStatus digestKeyOrder(int key, std::optional<KeyDigest>& digest) override;
  // A load goes through COPY, and the keys are built after it.
  bool putsInAnyOrder() const override { return true; }
  // amcheck's bt_index_check on every key where the database has the extension (else a note),
  // memos without their record, and an identity that lies past every position.
  FileStatus checkIntegrity(std::vector<std::string>& problems, std::vector<std::string>& notes) override;
  // None: the server keeps its own pages (checksums, its WAL), and kxdata check runs amcheck.
  std::unique_ptr<FullCheck> fullCheck() const override { return nullptr; }

  // REPEATABLE READ, READ ONLY: sent with the first read after it, and ended without a wait.
  FileStatus beginSnapshot() override;
  void endSnapshot() override;

  long statements() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// StoreKind::prepare and checkAccess for the server (pg_admin.cpp): the schema and its tables
// owned by the owner role, the editor's and sender's grants and default privileges, and the
// extension pg_trgm where the database lets it be made.
FileStatus preparePgCatalogue(const std::string& conninfo, const std::vector<FileDecl>& files,
                              const CatalogueRoles& roles, std::vector<std::string>& said);
FileStatus checkPgAccess(const std::string& conninfo, std::vector<std::string>& problems);
// How long a statement of the server's store waits for a lock before it is undone and sent again,
// so that a long wait never ends in a failure and can be given up between the tries
// (busy_wait.h): 1000 ms unless set. Connections made from then on take it (tests set a short one).
void setLockSliceMs(long ms);

// What a connection string says of where it leads, for messages: host, port and database, never
// a password or any other setting. "" when the string cannot be read.
std::string describeConninfo(const std::string& conninfo);
// Overwrites with '*' every password that `text` holds as a connection string or URI would (a
// password= setting, a URI's user:password@), in place, the rest as it was.
void hidePasswordIn(char* text);
// The connection string without its password; as it was when it holds none, or cannot be read.
std::string conninfoWithoutPassword(const std::string& conninfo);
// What is wrong with a connection string or URI, without repeating any part of it; "" when libpq
// can read it.
std::string checkConninfo(const std::string& conninfo);

}  // namespace kx
