/*
 * Converts records between a store's typed UTF-8 values and the program's own fixed-width members.
 * put() picks the conversion by the member bound to the field, not by the kind of value, so a
 * mismatched value still becomes something the member can hold. Reading back goes through value(),
 * which clips the padding off text and returns it to UTF-8. asHeld() and showsKey() run the same
 * conversions into scratch space, so that a stored value can be judged as the buffer would show it
 * while the buffer stays untouched.
 */
#include "runtime/files/record_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <variant>

#include "runtime/terminal/cp437.h"
#include "runtime/terminal/overloaded.h"

namespace kx {

namespace {

// Only the space character counts, so a tab at the end stays. A text of nothing but blanks gives
// the empty string.
std::string clipBlanks(std::string_view s) {
  auto end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

// Writes exactly `width` bytes and no terminator: "abc" fills a width of 5 as "abc" and two
// blanks, a width of 2 as "ab".
void fillText(char* dst, int width, std::string_view cp437) {
  std::size_t n = std::min<std::size_t>(cp437.size(), width);
  std::memcpy(dst, cp437.data(), n);
  std::memset(dst + n, ' ', width - n);
}

std::string numberAsText(const Value& v) {
  if (v.kind == Value::Kind::Integer) return std::to_string(v.integer);
  char buf[32];
  // Fifteen significant digits show 0.1 as 0.1, where seventeen would show 0.10000000000000001;
  // 3.0 comes out as 3.
  std::snprintf(buf, sizeof buf, "%.15g", v.real);
  return buf;
}

std::string textOf(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Text:
    case Value::Kind::Blob: return v.bytes;
    case Value::Kind::Integer:
    case Value::Kind::Real: return numberAsText(v);
    default: return {};
  }
}

// A whole number as the buffer holds it: the whole part, within 32 bits. Text is not a number.
std::int32_t decimalOf(const Value& v) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  if (v.kind == Value::Kind::Integer) return std::int32_t(std::clamp<std::int64_t>(v.integer, lo, hi));
  // Clamped while still a double, because casting one outside the 32-bit range is undefined: 3e9
  // gives 2147483647, and -2.7 gives -2. A clamp would let NaN through, so it is kept out here and
  // ends as 0.
  if (v.kind == Value::Kind::Real && !std::isnan(v.real))
    return std::int32_t(std::clamp<double>(std::trunc(v.real), lo, hi));
  return 0;
}

double realOf(const Value& v) {
  if (v.kind == Value::Kind::Integer) return double(v.integer);
  if (v.kind == Value::Kind::Real) return v.real;
  return 0.0;
}

// The memo keeps its line breaks as '\n' in both forms; each line is converted on its own so that
// a break never becomes a glyph. Blanks at line ends and empty lines at the end are not stored.
std::vector<std::string_view> lines(std::string_view text) {
  // The lines are views into `text`, which must outlive them. There is at least one: "" gives a
  // single empty line, and "a\n" gives "a" and "".
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

std::string memoToUtf8(std::string_view cp437) {
  std::string out;
  for (std::string_view line : lines(cp437)) out += cp437ToUtf8(clipBlanks(line)) + '\n';
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string memoFromUtf8(std::string_view utf8, int maxChars) {
  std::string out;
  for (std::string_view line : lines(utf8)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += utf8ToCp437(line) + '\n';
    // Nothing past the limit can be kept, so the rest of a long memo is not converted.
    if (int(out.size()) > maxChars) break;
  }
  // Cut first and trimmed after, so that a break left at the end by the cut goes too: "abc\ndef"
  // with a limit of 4 becomes "abc\n", then "abc".
  if (int(out.size()) > maxChars) out.resize(maxChars);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A stored text into a field of the buffer. Printable ASCII, nearly all text, is the same in both
// forms and goes across as it is.
void putText(char* dst, int width, const Value& v) {
  if (v.kind == Value::Kind::Null) {
    std::memset(dst, ' ', std::size_t(width));  // a field the read did not ask for
    return;
  }
  if (v.kind == Value::Kind::Text &&
      std::all_of(v.bytes.begin(), v.bytes.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
    fillText(dst, width, v.bytes);
  else
    fillText(dst, width, utf8ToCp437(textOf(v)));
}

// Folds A-Z alone, in step with the key order of a noCase key; accented letters must match byte
// for byte.
bool sameTextNoCase(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

// The declaration is held by reference and the members by pointer, so both must outlive the
// buffer. `fields` must follow the order of decl.fields, as one index serves both.
RecordBuffer::RecordBuffer(const FileDecl& decl, std::vector<FieldMember> fields, std::string* memo)
    : decl_(decl), fields_(std::move(fields)), memo_(memo) {}

void RecordBuffer::fill(const Row& row) {
  for (std::size_t i = 0; i < decl_.fields.size(); ++i) put(int(i), row.fields[i]);
  if (memo_) *memo_ = row.memo ? memoFromUtf8(*row.memo, decl_.memo->maxChars) : std::string();
}

void RecordBuffer::put(int field, const Value& v) {
  std::visit(Overloaded{
                 [&](const TextRef& t) { putText(t.data, t.width, v); },
                 [&](std::int32_t* n) { *n = decimalOf(v); },
                 [&](double* d) { *d = realOf(v); },
             },
             fields_[field]);
}

// A blank field comes back as empty text, not as Null.
Value RecordBuffer::textValue(std::string_view cp437) const { return Value::ofText(cp437ToUtf8(clipBlanks(cp437))); }

Value RecordBuffer::value(int field) const {
  return std::visit(Overloaded{
                        [&](const TextRef& t) { return textValue(std::string_view(t.data, t.width)); },
                        [](std::int32_t* n) { return Value::ofInteger(*n); },
                        [](double* d) { return Value::ofReal(*d); },
                    },
                    fields_[field]);
}

// Goes by the declared type and a scratch string of the field's width: "Lisbon" in a width of 5
// comes back as "Lisbo", and 2.7 in a Decimal field as 2.
Value RecordBuffer::asHeld(int field, const Value& stored) const {
  const FieldDecl& f = decl_.fields[field];
  switch (f.type) {
    case FieldType::Text: {
      std::string held(f.width, ' ');
      putText(held.data(), f.width, stored);
      return textValue(held);
    }
    case FieldType::Decimal: return Value::ofInteger(decimalOf(stored));
    case FieldType::Real: return Value::ofReal(realOf(stored));
  }
  return {};
}

std::vector<Value> RecordBuffer::values() const {
  std::vector<Value> out;
  for (std::size_t i = 0; i < decl_.fields.size(); ++i) out.push_back(value(int(i)));
  return out;
}

std::vector<Value> RecordBuffer::keyValues(const KeyDecl& key) const {
  std::vector<Value> out;
  for (int field : key.fields) {
    // Null for a number field, which therefore gives its plain value even when cleared to its
    // highest.
    const TextRef* t = std::get_if<TextRef>(&fields_[field]);
    if (t && std::all_of(t->data, t->data + t->width, [](char c) { return c == '\xFF'; }))
      out.push_back(Value::aboveAll());  // cleared to its highest: past every stored text
    else
      out.push_back(value(field));
  }
  return out;
}

// `stored` is in key order, one value a key field, hence index j there and key.fields[j] for the
// member. The stored side is converted, not the buffer's, so a text cut to fit still matches its
// record.
bool RecordBuffer::showsKey(const std::vector<Value>& stored, const KeyDecl& key) const {
  for (std::size_t j = 0; j < key.fields.size(); ++j) {
    const Value& v = stored[j];
    const bool shows = std::visit(Overloaded{
                                      [&](const TextRef& t) {
                                        std::string shown(t.width, ' ');
                                        putText(shown.data(), t.width, v);
                                        std::string_view have(t.data, t.width);
                                        return key.noCase ? sameTextNoCase(shown, have) : shown == have;
                                      },
                                      [&](std::int32_t* n) { return decimalOf(v) == *n; },
                                      [&](double* d) { return realOf(v) == *d; },
                                  },
                                  fields_[key.fields[j]]);
    if (!shows) return false;
  }
  return true;
}

void RecordBuffer::clear(Fill how) {
  for (const FieldMember& m : fields_) {
    // Lowest text is blanks, as for Empty: they read back as empty text, which sorts before every
    // other.
    std::visit(Overloaded{
                   [&](const TextRef& t) { std::memset(t.data, how == Fill::Highest ? 0xFF : ' ', t.width); },
                   [&](std::int32_t* n) {
                     using Limits = std::numeric_limits<std::int32_t>;
                     *n = how == Fill::Empty ? 0 : how == Fill::Lowest ? Limits::min() : Limits::max();
                   },
                   [&](double* d) {
                     const double inf = std::numeric_limits<double>::infinity();
                     *d = how == Fill::Empty ? 0.0 : how == Fill::Lowest ? -inf : inf;
                   },
               },
               m);
  }
  if (memo_) memo_->clear();
}

void RecordBuffer::putMemo(const std::string& stored) {
  if (memo_) *memo_ = memoAsHeld(stored);
}

// Asks the declaration, not the bound memo, so it answers even when no memo buffer was given.
std::string RecordBuffer::memoAsHeld(const std::string& stored) const {
  return decl_.memo ? memoFromUtf8(stored, decl_.memo->maxChars) : std::string();
}

// REQUIRES: hasMemo(), as the pointer is not checked.
std::string RecordBuffer::memoForStore() const { return memoToUtf8(*memo_); }

bool RecordBuffer::keepsWhole(const std::string& held, const std::string& stored) const {
  // What the memo would keep of the stored text if every character fitted.
  std::string kept;
  for (std::string_view line : lines(stored)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    kept += std::string(line) + '\n';
  }
  while (!kept.empty() && kept.back() == '\n') kept.pop_back();
  // Both sides are now UTF-8 trimmed alike, so only a real loss differs. Stored "a \r\nb\n" is
  // kept as "a\nb"; held with a limit of 2 it is "a ", which gives "a" and fails.
  return memoToUtf8(held) == kept;
}

}  // namespace kx
