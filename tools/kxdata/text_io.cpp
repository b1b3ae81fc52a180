/*
 * Turns a catalogue into CSV or JSON text and loads such text into an empty catalogue. Both
 * directions rest on Columns, one numbering of columns over the catalogue's files, so that a cell
 * means the same in either form. Export walks the stores and writes rows straight to the stream.
 * Import runs the text through a RecordReader, CSV or JSON, which yields TextRecords, and rowOf
 * turns these into typed rows. It does so twice: a first pass only collects problems, and a second
 * one, reached when there were none, writes. The whole text therefore stays in memory, and both
 * passes must read it with the same columns.
 */
#include "tools/kxdata/text_io.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "tools/common/commands.h"
#include "tools/common/csv.h"
#include "tools/kxdata/catalogue.h"

namespace kx::data_tool {

namespace {

using tools::Failure;

// These two names are written by the export and looked up by the import, so changing one makes
// texts exported before unreadable.
constexpr const char* kFileColumn = "FILE";
constexpr const char* kPositionColumn = "POSITION";
// Kept in 64 bits, so that a position one past the 32-bit limit can be held and compared before it
// is refused.
constexpr std::int64_t kHighestPosition = std::numeric_limits<std::int32_t>::max();

// ---- The columns of a catalogue as text

// Column 0 FILE, 1 POSITION, then each file's fields and memo; where each file's values go.
struct Columns {
  std::vector<std::string> names;
  std::vector<std::vector<int>> ofFile;  // for each file: its fields' columns, then its memo's
  std::map<std::string, int> byName;

  // FILE and POSITION must stay columns 0 and 1: the export and rowOf index them by number. With a
  // first file of two fields and a memo and a second file of three fields, ofFile becomes {2,3,4}
  // and {5,6,7}.
  explicit Columns(const std::vector<FileDecl>& files) : names{kFileColumn, kPositionColumn} {
    for (const FileDecl& f : files) {
      std::vector<int> cols;
      auto add = [&](const std::string& name) {
        // One name, one column: a second file's field of the same name would be read as the first's.
        if (std::find(names.begin(), names.end(), name) != names.end())
          throw Failure("two files have a field " + name + ": no text form for them");
        cols.push_back(int(names.size()));
        names.push_back(name);
      };
      for (const FieldDecl& d : f.fields) add(d.name);
      // The memo is added after the fields, so cols[f] is field f and, in a file that has a memo,
      // cols.back() is the memo. Export and rowOf both count on this.
      if (f.memo) add(f.memo->name);
      ofFile.push_back(std::move(cols));
    }
    for (std::size_t i = 0; i < names.size(); ++i) byName[names[i]] = int(i);
  }
};

// ---- Writing

// A number written so that reading it gives it back exactly, and the same way every time.
std::string realText(double v) {
  // The shortest exact form of a double takes at most 24 characters, as in
  // -2.2250738585072014e-308, so the buffer has room to spare.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : "0";
}

// Null and AboveAll come out as empty text, which CSV cannot tell from an empty string. keyText
// uses this too, so unique keys are compared by their normalised values: 1.50 and 1.5 in a Real
// field are the same key.
std::string valueText(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Integer: return std::to_string(v.integer);
    case Value::Kind::Real: return realText(v.real);
    case Value::Kind::Text:
    case Value::Kind::Blob: return v.bytes;
    case Value::Kind::Null:
    case Value::Kind::AboveAll: break;
  }
  return {};
}

// A JSON string: the text as UTF-8, with what JSON must escape escaped.
std::string jsonString(const std::string& s) {
  std::string out = "\"";
  // The bytes must be unsigned: where char is signed, a UTF-8 byte of 0x80 or more would be
  // negative, pass the test for less than 0x20 and be escaped as a control character.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

// A value in JSON: a number as a number, text as a string, nothing as null.
std::string jsonValue(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Integer:
    // JSON has no number for infinity or NaN, so a Real of that kind is written as a quoted
    // string.
    case Value::Kind::Real: return std::isfinite(v.real) ? valueText(v) : jsonString(valueText(v));
    case Value::Kind::Text:
    case Value::Kind::Blob: return jsonString(v.bytes);
    case Value::Kind::Null:
    case Value::Kind::AboveAll: break;
  }
  return "null";
}

}  // namespace

int exportCatalogue(const StorePlace& from, TextForm form, std::ostream& out, std::ostream& err) {
  Catalogue c(from);
  const Columns columns(c.files);
  const std::vector<bool> present = c.openToRead();
  // The snapshots are begun before the records are counted or walked and ended after the output is
  // flushed. A file that is not present has none and is skipped here as it is at the end.
  for (std::size_t i = 0; i < c.files.size(); ++i)
    if (present[i])
      if (FileStatus b = c.stores[i]->beginSnapshot(); !b.ok())
        throw Failure("cannot read " + c.shown() + ": " + b.text);
  const bool terminal = tools::errIsTerminal();
  if (form == TextForm::Csv) {
    for (std::size_t k = 0; k < columns.names.size(); ++k) out << (k ? "," : "") << columns.names[k];
    out << "\n";
  } else {
    // The object is left open after its two scalar members. This is why each file's array below
    // can start with a comma without asking whether it is the first.
    out << "{\"catalogue\": \"KX Shell\", \"format\": 1";
  }
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    const FileDecl& decl = c.files[i];
    RecordStore& store = *c.stores[i];
    if (form == TextForm::Json) out << ",\n" << jsonString(decl.label) << ": [";
    // A file that is not there is exported as if it were empty: no lines in CSV, and [] in JSON.
    if (!present[i]) {
      if (form == TextForm::Json) out << "]";
      continue;
    }
    const std::string where = decl.fileName + " in " + c.shown();
    // The total serves the progress display alone, so the records are counted only when there is a
    // terminal to show it on.
    tools::Progress progress(err, terminal, "exporting " + decl.fileName,
                             terminal ? countRecords(store, decl, where) : 0);
    long done = 0;
    walk(
        store, decl, 0,
        [&](Row& row) {
          const std::vector<int>& cols = columns.ofFile[i];
          if (form == TextForm::Csv) {
            // The line is as wide as all the columns together, and only this file's cells are
            // filled. The other file's stay empty, which rowOf insists on when the text is read
            // back.
            std::vector<std::string> line(columns.names.size());
            line[0] = decl.label;
            line[1] = std::to_string(row.position);
            for (std::size_t f = 0; f < decl.fields.size(); ++f) line[cols[f]] = valueText(row.fields[f]);
            if (decl.memo) line[cols.back()] = row.memo.value_or("");
            for (std::size_t k = 0; k < line.size(); ++k) out << (k ? "," : "") << tools::csvField(line[k]);
            out << "\n";
          } else {
            // `done` is both the progress count and the separator's state: it is 0 only for the
            // first record of a file, which gets no comma before it.
            out << (done ? ",\n" : "\n") << "{\"" << kPositionColumn << "\": " << row.position;
            for (std::size_t f = 0; f < decl.fields.size(); ++f)
              out << ", " << jsonString(decl.fields[f].name) << ": " << jsonValue(row.fields[f]);
            if (decl.memo) out << ", " << jsonString(decl.memo->name) << ": " << jsonString(row.memo.value_or(""));
            out << "}";
          }
          progress.done(++done);
        },
        where);
    if (form == TextForm::Json) out << "\n]";
  }
  if (form == TextForm::Json) out << "}\n";
  out.flush();
  for (std::size_t i = 0; i < c.files.size(); ++i)
    if (present[i]) c.stores[i]->endSnapshot();
  // Checked after the flush, because a write that fails may show only when the buffered text goes
  // out.
  if (!out) throw Failure("cannot write the export");
  return 0;
}

namespace {

// ---- Reading: one record of either form as the same cells

// A record as read: its file, where it starts, and its cells by column (none: not given).
struct TextRecord {
  int line = 0;
  // Indexed by the column numbers of Columns. To rowOf a cell that was not given and an empty one
  // are the same.
  std::vector<std::optional<std::string>> cells;
  // Set for a fault that spoils one record only. The reader can go on after it, so one run can
  // report many such records, while a thrown Failure ends the reading.
  std::string bad;  // what is wrong with its form, where something is
};

// Reads the records of a text of one form, one at a time.
class RecordReader {
 public:
  virtual ~RecordReader() = default;
  // The next record into `rec`; false at the end. Throws Failure ("line N: ...") where the text
  // cannot be read on.
  virtual bool next(TextRecord& rec) = 0;
  // How far into the text the reader has come, in bytes; the import's progress display is fed from
  // it.
  virtual std::size_t offset() const = 0;
};

class CsvRecords final : public RecordReader {
 public:
  // The header decides the order: order_[k] is the column that field k of a line belongs to, so a
  // header starting POSITION,FILE gives {1,0,...}. Columns may be in any order, but none may be
  // unknown or repeated. Only FILE and POSITION must be there; a field whose column is left out
  // reads as empty, which rowOf accepts for text and refuses for numbers.
  CsvRecords(std::string_view text, const Columns& columns) : reader_(text), columns_(columns) {
    tools::CsvRecord header;
    if (!reader_.next(header)) throw Failure("line 1: no header line");
    for (const std::string& name : header.fields) {
      auto it = columns_.byName.find(name);
      if (it == columns_.byName.end()) throw Failure("line 1: no column " + name + " in a catalogue");
      if (std::find(order_.begin(), order_.end(), it->second) != order_.end())
        throw Failure("line 1: the column " + name + " is given twice");
      order_.push_back(it->second);
    }
    for (const char* needed : {kFileColumn, kPositionColumn})
      if (std::find(order_.begin(), order_.end(), columns_.byName.at(needed)) == order_.end())
        throw Failure(std::string("line 1: no column ") + needed);
  }
  bool next(TextRecord& rec) override {
    if (!reader_.next(csv_)) return false;
    rec.line = csv_.line;
    rec.cells.assign(columns_.names.size(), std::nullopt);
    rec.bad.clear();
    // Returning true with `bad` set keeps the reading going. The cells stay unset, because with a
    // wrong number of fields nobody can tell which value belongs to which column.
    if (csv_.fields.size() != order_.size()) {
      rec.bad = std::to_string(csv_.fields.size()) + " fields where the header has " + std::to_string(order_.size());
      return true;
    }
    for (std::size_t k = 0; k < order_.size(); ++k) rec.cells[order_[k]] = std::move(csv_.fields[k]);
    return true;
  }
  std::size_t offset() const override { return reader_.offset(); }

 private:
  tools::CsvReader reader_;
  // A reference, so the Columns must outlive the reader.
  const Columns& columns_;
  std::vector<int> order_;
  tools::CsvRecord csv_;
};

// The JSON of an export: an object whose members are scalars or arrays of flat records. Only as
// much JSON as that is read.
class JsonRecords final : public RecordReader {
 public:
  JsonRecords(std::string_view text, const Columns& columns) : t_(text), columns_(columns) {
    skip();
    expect('{');
  }
  // A small state machine that hands out one record a call. Outside an array it reads members of
  // the outer object: a scalar is passed over, and an array makes its name the current file.
  // Inside one it returns the next record, and `]` leads back to the outer object. The position
  // and state are kept in members, so the next call goes on where this one stopped.
  bool next(TextRecord& rec) override {
    for (;;) {
      skip();
      if (inArray_) {
        if (peek() == ']') {
          ++i_;
          inArray_ = false;
          first_ = false;
          continue;
        }
        // After the comma a record must follow: with a trailing comma, record() meets `]` where it
        // expects `{` and fails.
        if (!firstInArray_) expect(',');
        firstInArray_ = false;
        skip();
        return record(rec);
      }
      if (peek() == '}') {
        ++i_;
        skip();
        if (i_ < t_.size()) fail("text after the end of the catalogue");
        return false;
      }
      if (!first_) expect(',');
      first_ = false;
      skip();
      const std::string name = string();
      skip();
      expect(':');
      skip();
      if (peek() == '[') {
        ++i_;
        file_ = name;
        inArray_ = true;
        firstInArray_ = true;
        continue;
      }
      scalar();  // "catalogue", "format": what it says is not needed to read it
    }
  }
  std::size_t offset() const override { return i_; }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw Failure("line " + std::to_string(line_) + ": " + what);
  }
  char peek() const {
    // The bounds check for the whole parser: code that calls peek() first may read t_[i_], and
    // text that is cut short ends in a Failure with its line.
    if (i_ >= t_.size()) fail("the text ends before the catalogue does");
    return t_[i_];
  }
  void skip() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) {
      if (t_[i_] == '\n') ++line_;
      ++i_;
    }
  }
  void expect(char c) {
    if (peek() != c) fail(std::string("expected '") + c + "'");
    ++i_;
  }
  // Appends one code point as UTF-8. U+00E9, for example, takes the two-byte branch: 0xC0 | 3 and
  // 0x80 | 0x29 give C3 A9.
  static void utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | cp >> 6);
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | cp >> 12);
      out += char(0x80 | (cp >> 6 & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | cp >> 18);
      out += char(0x80 | (cp >> 12 & 0x3F));
      out += char(0x80 | (cp >> 6 & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  unsigned hex4() {
    if (i_ + 4 > t_.size()) fail("a \\u escape is cut short");
    unsigned v = 0;
    auto [end, ec] = std::from_chars(t_.data() + i_, t_.data() + i_ + 4, v, 16);
    // from_chars stops at the first character that is no hex digit and still reports success, so
    // 12G4 would pass as 0x12 without the check of `end`.
    if (ec != std::errc() || end != t_.data() + i_ + 4) fail("a \\u escape is not four hex digits");
    i_ += 4;
    return v;
  }
  std::string string() {
    expect('"');
    std::string out;
    for (;;) {
      const char c = peek();
      ++i_;
      if (c == '"') return out;
      // Besides being wrong in JSON, a line break here would go uncounted: line_ advances only in
      // skip().
      if (c == '\n') fail("a string runs past the end of its line");
      if (c != '\\') {
        out += c;
        continue;
      }
      const char e = peek();
      ++i_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && t_.substr(i_, 2) == "\\u") {
            i_ += 2;
            const unsigned low = hex4();
            if (low >= 0xDC00 && low < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8(out, cp);
          break;
        }
        default: fail(std::string("\\") + e + " is no escape of JSON");
      }
    }
  }
  // A string, a number as its text, or none for null.
  std::optional<std::string> scalar() {
    const char c = peek();
    if (c == '"') return string();
    if (t_.substr(i_, 4) == "null") {
      i_ += 4;
      return std::nullopt;
    }
    // Only the characters are looked at, not the number's form: 1-2 gets through here and is
    // refused by rowOf if the field is numeric. In a text field an unquoted 12 is taken as the
    // text 12. Anything else, such as true or a nested object, leaves nothing consumed and fails.
    const std::size_t start = i_;
    while (i_ < t_.size() && std::string_view("+-0123456789.eE").find(t_[i_]) != std::string_view::npos) ++i_;
    if (i_ == start) fail("expected a string, a number or null");
    return std::string(t_.substr(start, i_ - start));
  }
  bool record(TextRecord& rec) {
    // Taken before the record is read, because a record may run over several lines and messages
    // should name the one it starts on.
    rec.line = line_;
    rec.cells.assign(columns_.names.size(), std::nullopt);
    rec.bad.clear();
    // The array's name stands in for the FILE cell, so rowOf checks it just as it checks a CSV
    // line's.
    rec.cells[0] = file_;
    expect('{');
    skip();
    bool first = true;
    while (peek() != '}') {
      if (!first) {
        expect(',');
        skip();
      }
      first = false;
      const std::string name = string();
      skip();
      expect(':');
      skip();
      auto it = columns_.byName.find(name);
      // Column 0 is refused as a member: a FILE inside a record would overwrite the file that the
      // array's name has given.
      if (it == columns_.byName.end() || it->second == 0) fail("no field " + name + " in a catalogue");
      rec.cells[it->second] = scalar();
      // null is stored as empty text, so it is refused in a number field and gives an empty string
      // in a text field.
      if (!rec.cells[it->second]) rec.cells[it->second] = "";
      skip();
    }
    ++i_;
    return true;
  }

  // A view, not a copy: the text must outlive the reader.
  std::string_view t_;
  const Columns& columns_;
  std::size_t i_ = 0;
  int line_ = 1;
  // first_ and firstInArray_ tell whether a comma is due before the next member of the outer
  // object or the next record of the array.
  bool first_ = true, inArray_ = false, firstInArray_ = false;
  std::string file_;
};

// ---- Checking a record and making its row

struct Problem {
  // 0 stands for a Failure that stopped the reading, whose text carries its own place; sorting by
  // line puts it ahead of the others.
  int line;
  std::string what;
};

// The whole text must be the number: from_chars skips no blanks and takes no plus sign, so " 5",
// "+5", "12x" and "1.0" give none, as do empty text and a value beyond 64 bits.
std::optional<std::int64_t> wholeNumber(const std::string& s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// As strict as wholeNumber. The test for a finite value is needed because from_chars also reads
// "inf" and "nan".
std::optional<double> number(const std::string& s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The file a record is of, and its row; false with what is wrong in `why`.
bool rowOf(const TextRecord& rec, const std::vector<FileDecl>& files, const Columns& columns, std::size_t& file,
           Row& row, std::string& why) {
  // The caller may reuse one Row for all records, so what an earlier record left must be reset on
  // the way to success. On false, `file` and `row` may be half filled or left from before and must
  // not be used.
  if (!rec.bad.empty()) {
    why = rec.bad;
    return false;
  }
  const std::string& label = rec.cells[0].value_or("");
  auto it = std::find_if(files.begin(), files.end(), [&](const FileDecl& f) { return f.label == label; });
  if (it == files.end()) {
    why = "FILE \"" + label + "\" is neither of " + files[0].label + " and " + files[1].label;
    return false;
  }
  file = std::size_t(it - files.begin());
  const FileDecl& decl = *it;
  const std::vector<int>& cols = columns.ofFile[file];
  // The other files' columns stay empty.
  for (std::size_t k = 2; k < rec.cells.size(); ++k)
    if (rec.cells[k] && !rec.cells[k]->empty() && std::find(cols.begin(), cols.end(), int(k)) == cols.end()) {
      why = columns.names[k] + " is not a field of " + decl.label;
      return false;
    }
  // 0 means that no position was given, and importCatalogue assigns one later. A given 0 is
  // refused below, so the two cannot be confused.
  row.position = 0;
  if (const std::string& p = rec.cells[1].value_or(""); !p.empty()) {
    const auto pos = wholeNumber(p);
    if (!pos || *pos < 1 || *pos > kHighestPosition) {
      why = "POSITION \"" + p + "\" is not a whole number from 1 to " + std::to_string(kHighestPosition);
      return false;
    }
    row.position = *pos;
  }
  row.fields.assign(decl.fields.size(), Value{});
  for (std::size_t f = 0; f < decl.fields.size(); ++f) {
    const std::string& text = rec.cells[cols[f]].value_or("");
    const std::string& name = decl.fields[f].name;
    switch (decl.fields[f].type) {
      case FieldType::Text: row.fields[f] = Value::ofText(text); break;
      case FieldType::Decimal: {
        const auto v = wholeNumber(text);
        // The value was read in 64 bits, so 3000000000 parses and is then caught here, being above
        // 2147483647. Empty text gives no number and is refused too.
        if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
          why = name + " \"" + text + "\" is not a whole number";
          return false;
        }
        row.fields[f] = Value::ofInteger(*v);
        break;
      }
      case FieldType::Real: {
        const auto v = number(text);
        if (!v) {
          why = name + " \"" + text + "\" is not a number";
          return false;
        }
        row.fields[f] = Value::ofReal(*v);
        break;
      }
    }
  }
  row.memo.reset();
  // Where the file has a memo the row always carries one, empty if the record gave none. The
  // import therefore tests for a memo with text when it counts them.
  if (decl.memo) row.memo = rec.cells[cols.back()].value_or("");
  return true;
}

// Leading blanks and line breaks are passed over before the form is told. The constructors already
// read the start of the text and may throw Failure, so the import's checking pass calls this
// inside its try.
std::unique_ptr<RecordReader> readerFor(std::string_view text, const Columns& columns) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '{') return std::make_unique<JsonRecords>(text, columns);
  return std::make_unique<CsvRecords>(text, columns);
}

// A unique key's values as one text, to find two records that share them.
std::string keyText(const KeyDecl& key, const Row& row) {
  std::string out;
  // The separator after each value keeps the fields apart: without it, the pairs "ab","c" and
  // "a","bc" would both give "abc".
  for (int f : key.fields) out += valueText(row.fields[f]) + '\x1F';
  return out;
}

}  // namespace

int importCatalogue(const StorePlace& to, const std::string& name, std::ostream& out, std::ostream& err) {
  // Must live to the end of the function: the readers of both passes only look into it.
  const std::string text = tools::readWholeFile(name);
  Catalogue c(to);
  const Columns columns(c.files);
  const std::size_t n = c.files.size();
  const bool terminal = tools::errIsTerminal();

  // Every line checked before anything is written: its form, its values, and that no two records
  // share a position or a unique key's values.
  std::vector<Problem> problems;
  std::vector<std::vector<std::pair<std::int64_t, int>>> positions(n);
  std::vector<std::vector<std::vector<std::pair<std::string, int>>>> uniques(n);
  for (std::size_t i = 0; i < n; ++i) uniques[i].resize(c.files[i].keys.size());
  std::vector<long> records(n, 0);
  std::vector<std::int64_t> highest(n, 0);
  try {
    tools::Progress progress(err, terminal, "reading " + name, long(text.size()), "bytes");
    auto reader = readerFor(text, columns);
    TextRecord rec;
    Row row;
    while (reader->next(rec)) {
      std::size_t file = 0;
      std::string why;
      progress.done(long(reader->offset()));
      if (!rowOf(rec, c.files, columns, file, row, why)) {
        // A bad record is left out of the counts and of the search for duplicates, since its row
        // may be incomplete.
        problems.push_back({rec.line, why});
        continue;
      }
      ++records[file];
      if (row.position) {
        positions[file].push_back({row.position, rec.line});
        highest[file] = std::max(highest[file], row.position);
      }
      for (std::size_t k = 0; k < c.files[file].keys.size(); ++k)
        if (c.files[file].keys[k].unique) uniques[file][k].push_back({keyText(c.files[file].keys[k], row), rec.line});
    }
  } catch (const Failure& f) {
    // Reading stops here, but the problems found before it are kept, and the records already read
    // are still searched for duplicates, so all of it is reported together.
    problems.push_back({0, f.text()});
  }
  for (std::size_t i = 0; i < n; ++i) {
    auto& p = positions[i];
    std::sort(p.begin(), p.end());
    for (std::size_t k = 1; k < p.size(); ++k)
      if (p[k].first == p[k - 1].first)
        problems.push_back({p[k].second, c.files[i].label + " POSITION " + std::to_string(p[k].first) +
                                             " is given on line " + std::to_string(p[k - 1].second) + " already"});
    for (std::size_t k = 0; k < uniques[i].size(); ++k) {
      auto& u = uniques[i][k];
      std::sort(u.begin(), u.end());
      for (std::size_t j = 1; j < u.size(); ++j)
        if (u[j].first == u[j - 1].first)
          problems.push_back({u[j].second, c.files[i].keys[k].name + " of " + c.files[i].label +
                                               " repeats the one on line " + std::to_string(u[j - 1].second)});
    }
    // Both lists can be as long as the text has records; they are released before the writing
    // starts.
    positions[i] = {};
    uniques[i] = {};
  }
  if (!problems.empty()) {
    // Duplicates are found file by file and key by key, after the faults of single records, so
    // sorting brings the messages back to the order of the text. Being stable, it keeps several
    // messages for one line in the order they were found.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const Problem& a, const Problem& b) { return a.line < b.line; });
    for (const Problem& p : problems) {
      // A failure that stops the reading names its line itself.
      if (p.line > 0)
        err << "kxdata: " << name << " line " << p.line << ": " << p.what << "\n";
      else
        err << "kxdata: " << name << " " << p.what << "\n";
    }
    throw Failure("nothing imported from " + name);
  }

  // Opened only now, so a text with any problem is turned away before the target is touched.
  c.openEmptyToWrite();
  std::vector<long> written(n, 0), memos(n, 0);
  {
    // Each failure below leaves this block by an exception, so commit() is reached only when all
    // the records, placed and unplaced, have been put.
    AllWrites writes(c);
    std::vector<std::vector<Row>> unplaced(n);
    {
      tools::Progress progress(err, terminal, "importing " + name, records[0] + records[1]);
      auto reader = readerFor(text, columns);
      TextRecord rec;
      Row row;
      long done = 0;
      auto put = [&](std::size_t file, const Row& r, int line) {
        if (FileStatus s = c.stores[file]->put(r); !s.ok())
          throw Failure(name + " line " + std::to_string(line) + ": cannot write it: " + s.text +
                        " (nothing imported)");
        ++written[file];
        if (r.memo && !r.memo->empty()) ++memos[file];
      };
      while (reader->next(rec)) {
        // The first pass has accepted this same text with the same columns, so rowOf cannot fail
        // here and its result is ignored.
        std::size_t file = 0;
        std::string why;
        (void)rowOf(rec, c.files, columns, file, row, why);
        if (row.position == 0) {
          // A copy, because `row` is filled anew by the next record. These rows wait in memory
          // until the ones with positions are written.
          unplaced[file].push_back(row);
          continue;
        }
        put(file, row, rec.line);
        progress.done(++done);
      }
      // Past the highest position of the file, in the order of the lines.
      for (std::size_t i = 0; i < n; ++i)
        for (Row& r : unplaced[i]) {
          // `highest` comes from the first pass. If the highest position given was 12, the first
          // of these rows gets 13 and the next 14; in a file where none was given they start at 1.
          r.position = ++highest[i];
          if (r.position > kHighestPosition) throw Failure("no record positions left in " + c.files[i].fileName);
          put(i, r, 0);
        }
    }
    writes.commit();
  }
  // Indexes 0 and 1 rest on the catalogue listing the reports file first and the devices file
  // second; another order would swap the counts in this message.
  out << "imported " << written[0] << (written[0] == 1 ? " report" : " reports") << " (" << memos[0]
      << " with instructions) and " << written[1] << (written[1] == 1 ? " device" : " devices") << " from " << name
      << " into " << c.shown() << "\n";
  return 0;
}

}  // namespace kx::data_tool
