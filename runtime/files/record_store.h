#pragma once
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/files/file_decl.h"
#include "runtime/files/file_status.h"
#include "runtime/files/full_check.h"
#include "runtime/files/key_digest.h"

// The narrow interface beneath DataFile: rows, values, key bounds, limits and directions, nothing of
// record buffers or cursors. A store is made from a file's FileDecl (tables, columns, keys, memo)
// and never sees the DataFile. SqliteStore keeps each data file in an SQLite database of its own,
// PgStore in a table on a PostgreSQL server.
//
// Every call answers with a FileStatus: the codes of file_status.h, with the store's own text for
// anything that is not one of them (kFileError). "No such record" is not a failure of a read: a
// read that finds nothing succeeds with no row.
//
// Key order, the same in every store: the key's fields in turn, then the position. Text compares by
// its UTF-8 bytes, and for a noCase key with the ASCII letters A-Z folded (nothing else), as
// SQLite's NOCASE does.
//
// What every store does alike is written once beside this interface: the keyset queries and the
// choice of a batch (keyset_sql.h, on each store's SqlDialect), the scope of writes and its spoiled
// state (write_scope.h), numbering, positions and the as-read compare (store_rules.h). A store
// keeps only what its engine does its own way; a new kind of store is a StoreKind (store_place.h).
namespace kx {

// A value as a store holds it, whatever the column's declared type says: a program from outside
// may put text in a number column, or a blob anywhere. Text is UTF-8.
struct Value {
  enum class Kind { Null, Integer, Real, Text, Blob, AboveAll };
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;  // Text or Blob

  static Value ofInteger(std::int64_t v) { return {Kind::Integer, v, 0, {}}; }
  static Value ofReal(double v) { return {Kind::Real, 0, v, {}}; }
  static Value ofText(std::string v) { return {Kind::Text, 0, 0, std::move(v)}; }
  static Value ofBlob(std::string v) { return {Kind::Blob, 0, 0, std::move(v)}; }
  // Only in a key bound: after every number and every text a column can hold (a record buffer
  // cleared to its highest values).
  static Value aboveAll() { return {Kind::AboveAll, 0, 0, {}}; }

  // Of `k` and holding nothing yet; the text's storage stays, for a row filled again in place.
  void empty(Kind k) {
    kind = k;
    integer = 0;
    real = 0;
    bytes.clear();
  }

  bool operator==(const Value&) const = default;
};

// One record: its position (positive, never given out twice, within 32 bits), its fields in the
// order of FileDecl::fields, and its memo when the read asked for it ("" when it has none).
struct Row {
  std::int64_t position = 0;
  std::vector<Value> fields;
  std::optional<std::string> memo;
};

// The rows of one batch, kept from batch to batch with their storage: a row given out again holds
// what an earlier batch left in it, its vectors and strings allocated already, so that the steady
// walk of a list allocates nothing for its rows.
class RowBatch {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Row& operator[](std::size_t i) { return rows_[i]; }
  const Row& operator[](std::size_t i) const { return rows_[i]; }
  // Empty; the storage stays for the next batch.
  void clear() { count_ = 0; }
  // The last row taken back; its storage stays.
  void dropLast() {
    if (count_ > 0) --count_;
  }
  // One more row at the end, to be filled whole by the caller.
  Row& add() {
    if (count_ == rows_.size()) rows_.emplace_back();
    return rows_[count_++];
  }

 private:
  std::vector<Row> rows_;
  std::size_t count_ = 0;
};

// The values of `key`'s fields among a row's fields, in key order.
inline std::vector<Value> keyValuesOf(const FileDecl& decl, int key, const std::vector<Value>& fields) {
  std::vector<Value> out;
  for (int field : decl.keys[key].fields) out.push_back(fields[field]);
  return out;
}

enum class Direction { Forward, Backward };

inline Direction opposite(Direction d) { return d == Direction::Forward ? Direction::Backward : Direction::Forward; }

// Where a scan of a key begins: at the start of the key (forward) or its end (backward), or beside
// a point in key order, (key values, position). Records with equal key values follow one another
// by position.
struct KeyBound {
  static constexpr std::int64_t kBeforeAll = std::numeric_limits<std::int64_t>::min();

  std::vector<Value> values;  // one a key field; none: the start or end of the key
  std::int64_t position = 0;  // kBeforeAll: before every record with these values
  bool inclusive = true;      // the point's own record, where there is one, is the first row

  static KeyBound start() { return {}; }
  bool atStart() const { return values.empty(); }
};

// A record to write: its fields in declaration order, and its memo ("" for none). A change without
// a memo leaves the stored memo exactly as it is.
struct RecordWrite {
  std::vector<Value> fields;
  std::optional<std::string> memo;
};

class RecordStore {
 public:
  virtual ~RecordStore() = default;

  // ---- Opening

  // Opens the store and checks its schema against the declaration, reading no records. Codes:
  // kFileNotFound when there is no store yet (create() makes one); kMemoMissing when the memo
  // table is missing; kKeysDamaged when a declared key is missing or differs from its declaration:
  // the store is then left open, so that buildKeys() can follow. Any other failure closes it.
  // On a store that is open already, it checks the schema again the same way.
  virtual FileStatus open() = 0;
  // Begins what the next open needs no answer for (a server's connection), so that it goes on
  // while the program does other work.
  virtual void startOpening() {}
  // Whether an open store is still the one it opened (not replaced or removed meanwhile). A caller
  // that finds it is not closes it and opens it afresh.
  virtual bool sameAsOpened() = 0;
  // Makes the store empty with its schema and keys, all or nothing, and leaves it open. Never
  // makes one over a store that holds something: "File already exists" (kFileError), closed.
  // Two that create one store at once (two KX Shells that start together on a new catalogue) both
  // succeed: the second finds the store the first made, and as long as it is whole and holds no
  // record yet, takes it as made and opens it.
  virtual FileStatus create() = 0;
  // Drops and builds every declared key again, all or nothing, and takes away the mark of
  // markKeysDamaged(). REQUIRES: open.
  virtual FileStatus buildKeys() = 0;
  // Marks the keys as damaged, `found` saying how that was found: from now on open() answers
  // kKeysDamaged, so that the next start rebuilds them. REQUIRES: open.
  virtual FileStatus markKeysDamaged(const std::string& found) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // Where the store keeps the file, for a message that must lead someone to it: "" where the
  // file's own name says so; on a server its table, the database, host and port (never a
  // password).
  virtual std::string whereShown() const = 0;
  // Whether this account may change the open store, as far as the open could tell (the file's and
  // its folder's permissions, the server's grants). A write may still be refused: kReadOnly.
  virtual bool mayChange() const = 0;

  // ---- Reads. REQUIRES: open. None of them changes what the store holds.
  //
  // A read that goes by a key and finds the key's entry at odds with its record (a damaged
  // index: the key says a record holds what it does not) fails with kKeysDamaged, and shows
  // nothing of it.

  // Up to `limit` rows of `key` from `from` on in `direction`, nearest first, appended to `rows`,
  // for a reader that needs only some fields: each row holds its position, `fields` and the key's
  // fields, Null in every other field, and no memo. Forward from a point: the rows after it in key
  // order (at it too when inclusive); backward: the rows before it, nearest first. Fewer than
  // `limit` rows means there are no more that way. A row given out again is filled whole,
  // whatever an earlier batch left in it.
  virtual FileStatus scanFields(int key, Direction direction, const KeyBound& from, int limit, FieldSet fields,
                                RowBatch& rows) = 0;
  // The same rows with every field, without their memo: a scan of every field.
  FileStatus scan(int key, Direction direction, const KeyBound& from, int limit, std::vector<Row>& rows);
  // The record at `position`, with its memo when asked; no row when there is none.
  virtual FileStatus get(std::int64_t position, bool withMemo, std::optional<Row>& row) = 0;
  // The memos of these rows into their `memo` ("" for none), for a tool that reads every record
  // whole: a store may fetch them together. By default one get() each.
  virtual FileStatus fillMemos(std::vector<Row>& rows);
  // The first record, by position, whose key has exactly these values, with its memo.
  virtual FileStatus find(int key, const std::vector<Value>& values, std::optional<Row>& row) = 0;

  // ---- Find anywhere (FileDecl::find)

  // The rows scanFields() gives, of only the records that hold `text` (UTF-8) in a find field or
  // their memo, capitals and small letters alike (find_text.h), in the order of the find's key.
  // Every record holds the empty text. REQUIRES: open; `key` is the find's key.
  virtual FileStatus scanFound(const std::string& text, int key, Direction direction, const KeyBound& from, int limit,
                               FieldSet fields, RowBatch& rows) = 0;

  // ---- Freshness

  // Whether anyone else has written the store since this one last read it (since its last read
  // snapshot ended, or since the last call): a look at the store's own sign of change, which reads
  // no record, waits for nothing and counts as no statement. False when it cannot tell now. A
  // server gone is waited for (busy_wait.h): that wait given up, and only that, fails the look.
  virtual FileStatus othersWrote(bool& wrote) = 0;

  // ---- Writes: each one transaction, all or nothing. A write ends the read snapshot first.
  //
  // A store that another program holds is waited for as busy_wait.h says: a wait given up fails
  // with kFileBusy and writes nothing, as does any read. A store this account may only read
  // refuses every write with kReadOnly, and the store's own text.

  // Adds a record. `added` gets its new position and its fields as stored: a numbered key
  // (KeyDecl::numbered) stores the next free value in place of one that is taken, in the same
  // transaction. kDuplicateKey when a unique key refuses it, or a numbered key has no value left.
  virtual FileStatus add(const RecordWrite& record, Row& added) = 0;
  // Rewrites the record at `position`. Given `asRead`, only while the record is still as it was
  // read: its fields, and its memo where asRead has one; else kRecordChanged, nothing written.
  // kRecordNotFound when there is no record at `position`, kDuplicateKey as add.
  virtual FileStatus change(std::int64_t position, const RecordWrite& record, const Row* asRead) = 0;
  // Removes the record at `position` and its memo, given `asRead` only while it is as read (as
  // change); kRecordNotFound when there is none.
  virtual FileStatus remove(std::int64_t position, const Row* asRead) = 0;

  // ---- Many writes as one: a copy of a whole catalogue, an import.

  // From here until endWrites(), the writes of this store (and of the stores that share its
  // connection, where a store has such) are one transaction. REQUIRES: open, no such scope begun.
  virtual FileStatus beginWrites() = 0;
  // Commits every write since beginWrites(), or with `commit` false undoes them all. A write that
  // failed inside the scope spoils it: none of them is kept, and the code says why.
  virtual FileStatus endWrites(bool commit) = 0;
  // Adds a record at its own position (a copy keeps its positions), with its memo when it has one.
  // Positions given out later lie past it. kFileError when the position is taken.
  virtual FileStatus put(const Row& row) = 0;
  // Whether put() takes records in any order as well as in the first key's: false where a store's
  // own upkeep (the files' find index, ranked by the description key) wants them in key order.
  virtual bool putsInAnyOrder() const { return false; }

  // A tool is about to read every record (a copy, an export, a check): the store may take more
  // memory for it, for speed, until the store is closed. Only speed depends on it.
  virtual void readingWhole() {}
  // The digest of `key`'s order (key_digest.h), worked out where the records are, so that a copy
  // need not fetch every position to compare; none where the store has no such way, and the
  // caller walks the key itself.
  virtual FileStatus digestKeyOrder(int /*key*/, std::optional<KeyDigest>& digest) {
    digest.reset();
    return {};
  }
  // Whether scanPositions() reads here: where the records lie in position order, a tool that reads
  // every record reads them so, many times faster than in any key's order.
  virtual bool readsInPositionOrder() const { return false; }
  // Up to `limit` records whole with their memos ("" for none), in position order, from the first
  // past `after` (0 for the first of all).
  virtual FileStatus scanPositions(std::int64_t /*after*/, int /*limit*/, std::vector<Row>& rows) {
    rows.clear();
    return FileStatus::failure(kFileError, "No read in position order");
  }

  // ---- A full check, for a tool: it may read the whole store.

  // The store's own check of what it holds (pages, indexes against their table, memos without a
  // record, positions still to be given out). `problems` gets one line for each fault found;
  // `notes` what the check could not look at. A failure means the check could not run.
  virtual FileStatus checkIntegrity(std::vector<std::string>& problems, std::vector<std::string>& notes) = 0;
  // The same check as one that runs on a thread of its own beside the program's work, at most
  // once in a while (full_check.h); null where the store has none. Needs no open store.
  virtual std::unique_ptr<FullCheck> fullCheck() const = 0;

  // ---- The read snapshot

  // From here until endSnapshot(), every read sees the store as it was at the first of them, and
  // may keep others from writing meanwhile: end it before anything waits. A store may start it
  // lazily with its next read. Starting one that has started already does nothing.
  virtual FileStatus beginSnapshot() = 0;
  // Ends the snapshot, if one was begun; the next read sees what others have written since.
  virtual void endSnapshot() = 0;

  // Statements run since the store was made (reads, writes and the schema checks of an open; the
  // snapshot's start and end and the transaction around a write are not counted). On a server,
  // the round trips: every wait for an answer, connecting included.
  virtual long statements() const = 0;
};

}  // namespace kx
