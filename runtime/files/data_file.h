#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/files/file_decl.h"
#include "runtime/files/file_status.h"
#include "runtime/files/full_check.h"
#include "runtime/files/store_place.h"

// The file service: indexed data files with one shared record buffer each, over a RecordStore
// (record_store.h) that keeps the rows. What is the same for every store lives here: the record
// buffer and its code page, the cursor and the rows it has in hand, the end and beginning tests,
// the error codes.
//
// Every operation sets errorCode() and errorText() (code 0 and a blank text on success), except the
// end and beginning tests, stepBack, position, the clears, the hints and the read-ahead, which leave
// them as they were (an end test whose read fails sets them and answers true), so that a read's
// error can still be tested after an end test.
//
// Another program holding a file: an operation that meets it waits as the program's question of
// busy_wait.h says, and fails with kFileBusy when the wait is given up. What the question throws
// comes out of the operation.
//
// Read snapshots: the cursor's reads share one snapshot of the store until endReadSnapshot(), which
// the program calls before every wait for a key, every write and every hand-over to a child
// program (runtime/waits ties it to the key waits). It also forgets the rows in hand, so that no
// row read before a wait is ever served after it.
namespace kx {

int errorCode();
const std::string& errorText();

// Where every data file keeps its records (store_place.h: chooseStorePlace), the files' names
// kept in every message. Chosen at start-up, before the files are opened; a file that is open keeps
// its store until it is closed. Until a place is chosen: the files of the current directory.
void keepDataFilesAt(StorePlace place);
// The same, for tests and benchmarks, as --database would choose it: "" the files of the current
// directory, else a server's connection string.
void keepDataFilesOn(const std::string& database);
// The files that the program opens one after the other (REPORTS, ROZODI): from the next choice of
// place on their stores are made together, and share what their kind shares (on a server, one
// connection, on which the first open checks them all).
class DataFile;
void openTogether(std::vector<DataFile*> files);
// Where the data files are kept now: what keepDataFilesAt() chose last.
StorePlace dataFilesPlace();

// A key of a file, by its place in the declaration's keys.
struct KeyId {
  int index;
};

class DataFile {
 public:
  // Keeps the file where keepDataFilesAt() said when it is next opened or created. Throws
  // std::invalid_argument when a key names a field the declaration does not have.
  explicit DataFile(const Declaration& decl);
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  const std::string& name() const;  // the declared file name, "REPORTS.DAT"
  const FileDecl& decl() const;
  // Where the file is kept, to follow a halt message that names it: "" for a file of the
  // current directory, else " (table kxshell.reports, database kx on db port 5432)": an
  // administrator then knows where to look. Never a password.
  std::string whereShown() const;

  // ---- What the program does, for every file

  // Called with the file's name, its error set, when a read fails for any reason but "no such
  // record" (35) or a given-up wait (kFileBusy): a damaged page, an I/O error, a key found at odds
  // with its records (46: the file is then marked, so that its next open rebuilds the keys, and
  // the error text says so). It may throw.
  static void setReadFailed(std::function<void(const DataFile& file)> failed);

  // ---- Opening

  // Opens the file, reading no records. Errors: 2 when it does not exist or has 0 bytes; 73 when
  // its memo table is missing; 46 when a declared key is missing or differs from its declaration
  // (the file stays open for buildKeys); any other failure (not a database, no record table, no
  // permission, locked) is kFileError with the store's text, and leaves the file closed.
  // Opening a file that is already open succeeds and leaves the record buffer, the current record
  // and the cursor as they were; a file replaced or removed meanwhile is opened afresh.
  void open();
  // Begins what open() needs no answer for (on a server, the connection), so that it goes on while
  // the program starts; the next open() takes it up.
  void startOpening();
  // Creates the file empty with all its keys, in one transaction, and leaves it open.
  void create();
  // Drops and builds every key of the open file again, in one transaction. After an open that
  // reported 46 the file is open and usable.
  void buildKeys();
  bool isOpen() const;
  // Whether the open file may be changed from this account (record_store.h: mayChange); a write
  // that finds it may not fails with kReadOnly. True while the file is not open.
  bool mayChange() const;
  // Not used by the procedures (nothing closes a data file); for tools and tests.
  void close();

  // ---- The cursor
  //
  // A point in the order of one key, (key values, record position), with records of equal key
  // values in position order. What each read returns (docs/data-files.md has the same table):
  //
  //   after                     read next returns    read previous returns  end test / beginning test
  //   set to start of key       first record         last record            true on an empty file
  //   set to point P            first record >= P    last record <= P       no record >= P / <= P
  //   a read that returned R    first record > R     last record < R        no record > R / < R
  //   step back after R         R again              R                      as after set to R
  //
  // A read that finds no record fails with 35 and changes nothing but the error: the record
  // buffer, the current record and the cursor stay as they were. REQUIRES for every read: the
  // cursor was set on a key since the file was opened (else kFileError).

  // At the start of the key's order: the next read-next returns the first record, the next
  // read-previous the last.
  void setToStart(KeyId key);
  // At the key value in the record buffer, before every record that has it: the next read-next
  // returns the first record whose key is equal or greater. A text field cleared to its highest
  // value lies after every stored text.
  void setToKey(KeyId key);
  // At the key value in the record buffer and a record position: the next read-next returns the
  // first record at or after that pair in key order, and when the record at that position has
  // that key the next read-previous returns it too. When the record at `pos` holds these key values
  // as the buffer would show them, the cursor stands on its key as stored, so a record whose
  // stored key the buffer cannot show exactly (text outside the code page, too long) keeps its
  // place. Reads nothing into the buffer.
  void setToKey(KeyId key, std::int32_t pos);
  // Reads the record ahead of the cursor into the record buffer and makes it current; the cursor
  // moves past it. List reads: the memo buffer is left empty, and the memo as stored is never
  // written back by a change that follows (see change()).
  void next();
  // The same for the record behind the cursor.
  void previous();
  // next() and previous() for a list, which copies only some fields of each record: `fields` and
  // those of the cursor's key are read into the buffer, every other field is left blank (or 0) and
  // the memo empty. The record is current but not read whole, so change() and remove() refuse it
  // (kFileError) until a get() or a whole read; a clear lifts that as it drops what was read.
  void next(FieldSet fields);
  void previous(FieldSet fields);
  // The fields bound to these members of the record buffer: fieldsAt({REP.DESCR, &REP.RPTIN}).
  // Throws std::invalid_argument for a member that is not one of the file's fields.
  FieldSet fieldsAt(const std::vector<FieldMember>& members) const;
  // From here on the records of `key` are only those whose first `fields` key fields hold what
  // the record buffer holds there now (compared as the key compares): a list of one user's
  // entries. The start of the key is the start of that range (read-previous: its end), and a read
  // that would leave it finds nothing, as at the end of the file. 0 fields: every record again.
  void limitTo(KeyId key, int fields);
  bool atEnd();        // no record ahead of the cursor
  bool atBeginning();  // no record behind it
  // Back onto the record read last: the next read-next (or read-previous) returns it again. Does
  // nothing after a setTo... with no read since.
  void stepBack();
  std::int32_t position() const;  // record position of the current record, 0 when none

  // How many records the reads that follow will take, so that the cursor asks the store for that
  // many in one statement: a list gives its page and the anchor for a page move, two for a move by
  // one row. Only speed depends on it. At least 1; 1 until a list gives another.
  void readAhead(int records);
  // Ends the read snapshot of the cursor's reads and forgets the rows in hand; the cursor keeps its
  // point. The next read sees what others have written meanwhile.
  void endReadSnapshot();

  // ---- Find anywhere, in a file that declares one (Declaration::find)

  // From here on, the cursor's reads of the find's key take only the records whose find fields
  // or memo hold `cp437` anywhere, capitals and small letters alike; "" takes every record again.
  // The cursor keeps its point and every read of another key is as before. Sets no error.
  void find(std::string_view cp437);

  // ---- Freshness

  // Whether another program has written the file since this one last read it (or last asked): a
  // look at the store's own sign of change, which reads no record, waits for nothing and counts
  // as no statement. False when the file is not open or the store cannot tell now. A server that
  // is gone is waited for as by a read; that wait given up fails the look as a read fails (the
  // error set, the program told). Sets no error otherwise.
  bool changedElsewhere();

  // ---- Reads for a form or a launch: the record with its memo. They leave the cursor alone.

  // Read by record position, which becomes current; 0 reads nothing, succeeds and leaves no
  // current record. 35 when no record has that position.
  void get(std::int32_t pos);
  // Read by the full value of the key in the record buffer: the first record, by position, that
  // has it. 35 when there is none.
  void get(KeyId key);

  // ---- Writes: the record buffer (and memo) in one transaction, all or nothing. A unique key
  // that refuses the record gives 40 and nothing is written.
  //
  // A field the buffer holds as it was read (or last written) is written as it was stored, byte
  // for byte, also where the buffer could not show it (text outside the code page, too long); so
  // is the memo. A clear drops what was read: the buffer is then written as it stands.

  // Adds the buffer as a new record, which becomes current. A numbered key's value that is taken
  // is replaced by the next free one (file_decl.h), which the buffer then holds.
  void add();
  // Rewrites the current record with the buffer, provided nobody changed it since it was read
  // (its fields, and its memo when that was read): else 41 (kRecordChanged), nothing is written,
  // and the record as it is now counts as read. The buffer takes it wherever it holds nothing
  // edited since, and wherever someone else changed a field (or the memo) the user edited too:
  // those edits are kept aside (editsAside). A change that follows writes what the buffer holds.
  // 35 when there is none current, or it is gone. The memo is written only when it was read with
  // the record (get, or the add that wrote it) and has been edited since: a record read by the
  // cursor keeps its memo as stored, and a change that would put a memo into such a record is
  // refused (kFileError) rather than overwrite one that was never read.
  void change();
  // Deletes the current record and its memo, provided nobody changed it since it was read (41,
  // as change); afterwards none is current. 35 when it is gone.
  void remove();

  // From here until endWrites(), this file's adds, changes and deletes are one transaction (an
  // import): endWrites(true) keeps them all, or none when one of them failed, and
  // endWrites(false) undoes them. REQUIRES: open, no such scope begun.
  void beginWrites();
  // Sets the error of what kept the writes from being kept, if anything did.
  void endWrites(bool commit);
  // After a change refused as 41: whether edits of the user's are kept aside because someone else
  // changed the same fields (or the memo) to other values, which the buffer now holds instead, so
  // that nothing the user did not see is written. Until the next read, clear, or write that
  // succeeds.
  bool editsAside() const;
  // Puts the edits kept aside into the buffer, and keeps what it held there aside instead; the
  // next call puts those back. A change that follows writes what the buffer holds.
  void swapEdits();
  // Whether the buffer now holds the user's own edits there, not someone else's values.
  bool ownEditsShown() const;
  // The memo as the user had edited it, where it is kept aside (the memo buffer holds theirs): a
  // form may show both texts in the memo instead, and forgetMemoAside() then leaves the memo out
  // of what swapEdits() swaps.
  const std::optional<std::string>& memoAside() const;
  void forgetMemoAside();

  // Whether the memo buffer holds the current record's memo whole, as it was read: nothing cut at
  // the memo's limit, no character turned into '?' (blanks at line ends aside). True when no memo
  // was read.
  bool memoReadWhole() const;
  // The text of a field as a write would store it now, UTF-8: byte for byte as it was stored when
  // the buffer holds it as it was read (also where the buffer could not show it), else the
  // buffer's text without its trailing blanks. None when the current record was read for a list
  // only (next(FieldSet)): what its fields held as stored is not known. REQUIRES: a text field.
  std::optional<std::string> textToWrite(const FieldMember& member) const;

  void clear();      // blanks and zeros, memo empty
  void clearLow();   // every field at its lowest value
  void clearHigh();  // every field at its highest value

  // The store's full check of the file, to run on a thread of its own (full_check.h); null where
  // the store has none.
  std::unique_ptr<FullCheck> fullCheck() const;

  // Key-cache hint: a list gives its key a share (0.25) while it is open. It changes nothing
  // today: a larger page cache made the memory of a long walk grow with the file.
  void keyHint(KeyId key, double share);
  void releaseHint();

 private:
  friend struct DataFileTesting;  // data_file_testing.h
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kx
