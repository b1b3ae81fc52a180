#pragma once
#include <string>
#include <string_view>
#include <vector>

// Comma-separated text as the tools read and write it (kxdevices import, kxdata export and
// import): fields separated by commas, records by line ends (LF or CR LF); a field may be quoted,
// with "" for a quote inside, and may then hold commas and line ends; blanks around an unquoted
// field do not count; empty lines are skipped; a UTF-8 byte order mark at the start is dropped.
namespace kx::tools {

struct CsvRecord {
  int line = 0;  // where it starts, from 1
  std::vector<std::string> fields;
};

// Reads the records of a text one at a time, so that a large file is never held twice.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text);
  // The next record into `rec`; false at the end. Throws Failure ("line N: ...") for a quoted field
  // that is not closed or text after a closing quote.
  bool next(CsvRecord& rec);
  // How far into the text the reader is, in bytes.
  std::size_t offset() const { return i_; }

 private:
  std::string_view text_;
  std::size_t i_ = 0;
  int line_ = 1;
};

// Every record of a text.
std::vector<CsvRecord> parseCsv(std::string_view text);

// One field as a reader takes it back whole: quoted where it holds a comma, a quote, a line end,
// or blanks at either end.
std::string csvField(std::string_view value);

// The whole of a file; Failure "cannot read NAME: why" for a folder, a file that is not there or
// cannot be read, the name as `shown` (the caller's escaped form of it), else as given.
std::string readWholeFile(const std::string& name, const std::string& shown = "");

}  // namespace kx::tools
