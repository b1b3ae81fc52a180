#pragma once
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace kx {

// A fixed-width text value in code page 437, padded with blanks on the right: the type of every
// text field of a record buffer and of the program-wide text variables.
template <int N>
class Text {
 public:
  static constexpr int width = N;

  Text() { chars_.fill(' '); }
  Text(std::string_view s) { *this = s; }  // NOLINT: a text literal reads as a value
  Text& operator=(std::string_view s) {
    chars_.fill(' ');
    std::copy_n(s.begin(), std::min<std::size_t>(s.size(), N), chars_.begin());
    return *this;
  }

  // All N characters, trailing blanks included.
  std::string str() const { return std::string(chars_.begin(), chars_.end()); }
  // The value without its trailing blanks.
  std::string clip() const {
    auto end = chars_.end();
    while (end != chars_.begin() && *(end - 1) == ' ') --end;
    return std::string(chars_.begin(), end);
  }
  bool blank() const {
    return std::all_of(chars_.begin(), chars_.end(), [](char c) { return c == ' '; });
  }
  void fill(char c) { chars_.fill(c); }

  char* data() { return chars_.data(); }
  const char* data() const { return chars_.data(); }

  bool operator==(const Text&) const = default;
  bool operator==(std::string_view s) const { return clip() == Text(s).clip(); }

 private:
  std::array<char, N> chars_;
};

// A reference to a text variable of any width, for the runtime's fields.
struct TextRef {
  char* data = nullptr;
  int width = 0;

  TextRef() = default;
  template <int N>
  TextRef(Text<N>& t) : data(t.data()), width(N) {}  // NOLINT: binding a field to a variable
  std::string str() const { return data ? std::string(data, width) : std::string(); }
  // The same variable.
  bool operator==(const TextRef&) const = default;
  void set(std::string_view s) const {
    if (!data) return;
    std::fill_n(data, width, ' ');
    std::copy_n(s.begin(), std::min<std::size_t>(s.size(), width), data);
  }
};

// Texts, as the runtime's text helpers.
std::string clip(std::string_view s);               // without trailing blanks
std::string centre(std::string_view s, int width);  // clipped, then centred; the odd blank goes right
std::string padTo(std::string_view s, int width);   // padded with blanks or cut to width
std::string repeat(char c, int n);

}  // namespace kx
