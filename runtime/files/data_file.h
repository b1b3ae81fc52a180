#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The file service: indexed data files with one shared record buffer each, stored as one SQLite
// database per data file in the current directory. Every operation sets errorCode() and
// errorText() (blank text and code 0 on success), except the end and beginning tests, stepBack,
// position, the clears and the key hints, which leave them as they were (an end test whose query
// fails sets them and answers true), so that a read's error can be tested after an end test.
namespace kx {

// Error codes the procedures test for.
inline constexpr int kNoError = 0;
inline constexpr int kFileNotFound = 2;    // no data file, or one of 0 bytes
inline constexpr int kRecordNotFound = 35; // a read found no record
inline constexpr int kDuplicateKey = 40;   // a unique key refused an add or change
inline constexpr int kKeysDamaged = 46;    // a declared key is missing or differs: rebuild
inline constexpr int kMemoMissing = 73;    // the memo table of the file is missing
inline constexpr int kFileError = 90;      // anything else; errorText() carries SQLite's text

int errorCode();
const std::string& errorText();

enum class FieldType { Text, Decimal, Real };

// A field of a record buffer: where it lives in the program's buffer, and its column in the file.
struct FieldDecl {
  std::string name;  // column name, e.g. "DESCR"
  FieldType type;
  int width;         // Text: characters; Decimal: digits; Real: 8
  void* data;        // char[width] for Text, std::int32_t for Decimal, double for Real
};

struct KeyDecl {
  std::string name;         // e.g. "BY_DESCR"
  std::vector<int> fields;  // indexes into FileDecl::fields, in key order
  bool unique = false;      // refuses a second record with the same value (error 40)
  bool noCase = false;      // text compares without regard to ASCII case
};

struct MemoDecl {
  std::string name;   // e.g. "INSTRUCT"
  int maxChars;
  std::string* data;  // code page 437
};

struct FileDecl {
  std::string label;     // the file's name in the program, e.g. "REPORTS"
  std::string fileName;  // e.g. "REPORTS.DAT", in the current directory
  std::string prefix;    // e.g. "REP"
  std::vector<FieldDecl> fields;
  std::vector<KeyDecl> keys;
  std::optional<MemoDecl> memo;
};

// A key of a file, by its place in FileDecl::keys.
struct KeyId {
  int index;
};

class DataFile {
 public:
  explicit DataFile(FileDecl decl);
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  const std::string& name() const;  // the declared file name, "REPORTS.DAT"
  const FileDecl& decl() const;

  // Opens the file. Errors: 2 when it does not exist or has 0 bytes; 73 when its memo table is
  // missing; 46 when a declared key is missing or differs from its declaration; any other failure
  // (not a database, no record table, no permission, locked) is kFileError with SQLite's text.
  // Opening a file that is already open succeeds and leaves the record buffer as it was.
  void open();
  // Creates the file empty with all its keys, in one transaction, and leaves it open.
  void create();
  // Drops and builds every key of the open file again, in one transaction. After an open that
  // reported 46 the file is open and usable.
  void buildKeys();
  bool isOpen() const;
  // Not used by the procedures (nothing closes a data file); for tools and tests.
  void close();

  // The file cursor. See docs/data-files.md for the table of what each read returns.
  void setToStart(KeyId key);                  // next: first record; previous: last record
  void setToKey(KeyId key);                    // at the key value in the record buffer
  void setToKey(KeyId key, std::int32_t pos);  // at the key value and record position
  void next();      // into the record buffer; on failure the buffer is unchanged, error set
  void previous();
  bool atEnd();        // no record ahead of the cursor
  bool atBeginning();  // no record behind it
  void stepBack();     // the next read-next returns the record just read again
  std::int32_t position() const;  // record position of the current record, 0 when none

  void get(std::int32_t pos);  // read by record position; 0 reads nothing and leaves none current
  void get(KeyId key);         // read by the full value of the key in the record buffer

  // Writes the record buffer (and memo) in one transaction. After add and change the written
  // record is current; after remove none is.
  void add();
  void change();  // rewrites the current record
  void remove();  // deletes the current record and its memo

  void clear();      // blanks and zeros, memo empty
  void clearLow();   // every field at its lowest value
  void clearHigh();  // every field at its highest value

  // Key-cache hint: a list keeps `share` of the key's pages in memory while it is open. Raises the
  // file's page cache to hold that share of the file's pages (from SQLite's default of 2000 KiB
  // up to at most 64 MiB) until the release; only speed depends on it.
  void keyHint(KeyId key, double share);
  void releaseHint();

  // For tests and benchmarks: records read so far (next, previous, get), and an injected failure
  // of the next add, change or remove.
  long readCount() const;
  void failNextWrite(int code, const std::string& text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kx
