/*
 * Reads and writes comma-separated text. CsvReader moves through a view of the caller's text, so
 * that text must outlive the reader; its position and line number carry over from one next() to
 * the following one, and parseCsv simply runs it to the end. csvField quotes by the same rules, so
 * what it writes reads back unchanged.
 */
#include "tools/common/csv.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/common/commands.h"

namespace kx::tools {

namespace {

std::string trimmed(std::string_view s) {
  auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(" \t");
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace

CsvReader::CsvReader(std::string_view text) : text_(text) {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
}

bool CsvReader::next(CsvRecord& rec) {
  const std::string_view text = text_;
  // An alias of the member, so that the place reached survives the call and offset() reports it.
  std::size_t& i = i_;
  // A CR counts as a line end only with an LF after it; a lone CR is ordinary text.
  auto atLineEnd = [&] { return i >= text.size() || text[i] == '\n' || text.substr(i, 2) == "\r\n"; };
  while (i < text.size()) {
    rec.line = line_;
    rec.fields.clear();
    for (;;) {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      std::string field;
      if (i < text.size() && text[i] == '"') {
        // Kept because line_ moves on with each line end inside the quotes, and the message should
        // point to where the field began.
        const int opened = line_;
        for (++i;; ++i) {
          if (i >= text.size()) throw Failure("line " + std::to_string(opened) + ": a quoted field is not closed");
          if (text[i] == '"') {
            // Two quotes stand for one: "a""b" in the text becomes a"b.
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field += '"';
              ++i;
              continue;
            }
            ++i;
            break;
          }
          if (text[i] == '\n') ++line_;
          field += text[i];
        }
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (!atLineEnd() && text[i] != ',')
          throw Failure("line " + std::to_string(line_) + ": text after the closing quote of a field");
      } else {
        const std::size_t start = i;
        while (!atLineEnd() && text[i] != ',') ++i;
        field = trimmed(text.substr(start, i - start));
      }
      rec.fields.push_back(std::move(field));
      // A comma promises another field, even at the end of the text: "a," gives "a" and an empty
      // field.
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    // The loop above stops at a line end or the end of the text, so a CR here has its LF behind it
    // and both are skipped.
    if (i < text.size()) i += text[i] == '\r' ? 2 : 1;
    ++line_;
    // A line with a lone empty field is passed over, blank or just "" alike; a line of one comma
    // has two fields and is returned.
    const bool empty = rec.fields.size() == 1 && rec.fields[0].empty();
    if (!empty) return true;
  }
  return false;
}

std::vector<CsvRecord> parseCsv(std::string_view text) {
  std::vector<CsvRecord> records;
  CsvReader reader(text);
  CsvRecord rec;
  while (reader.next(rec)) records.push_back(rec);
  return records;
}

std::string csvField(std::string_view value) {
  const bool plain =
      value.find_first_of(",\"\r\n") == std::string_view::npos &&
      (value.empty() || (value.front() != ' ' && value.front() != '\t' && value.back() != ' ' && value.back() != '\t'));
  if (plain) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    // Doubles a quote inside the value: say "hi" is written as "say ""hi""".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string readWholeFile(const std::string& name, const std::string& shown) {
  const std::string& said = shown.empty() ? name : shown;
  // A folder opens as a stream that reads nothing: it is no file to read.
  std::error_code ec;
  if (std::filesystem::is_directory(name, ec)) throw Failure("cannot read " + said + ": " + std::strerror(EISDIR));
  std::ifstream in(name, std::ios::binary);
  if (!in) throw Failure("cannot read " + said + ": " + std::strerror(errno));
  std::ostringstream ss;
  // For an empty file this sets the fail bit of `ss`, not of `in`, so the result is an empty
  // string and no Failure.
  ss << in.rdbuf();
  if (in.bad()) throw Failure("cannot read " + said);
  return ss.str();
}

}  // namespace kx::tools
