/*
 * Trims, pads and centres text for fixed-width rows, counting one char as one cell; centre strips
 * both ends, then leaves the right side to padTo.
 */
#include "runtime/terminal/text.h"

namespace kx {

std::string clip(std::string_view s) {
  auto end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

std::string centre(std::string_view s, int width) {
  std::string t = clip(s);
  auto first = t.find_first_not_of(' ');
  t = first == std::string::npos ? std::string() : t.substr(first);
  if (static_cast<int>(t.size()) >= width) return t.substr(0, width);
  // For 5 characters in width 10, left is 2 and padTo adds the other 3.
  int left = (width - static_cast<int>(t.size())) / 2;
  return padTo(std::string(left, ' ') + t, width);
}

std::string padTo(std::string_view s, int width) {
  std::string t(s.substr(0, std::min<std::size_t>(s.size(), width)));
  t.resize(width, ' ');
  return t;
}

std::string repeat(char c, int n) { return std::string(n > 0 ? n : 0, c); }

}  // namespace kx
