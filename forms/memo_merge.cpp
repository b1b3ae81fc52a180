#include "forms/memo_merge.h"

#include <vector>

namespace kx {

// Code page 437: 0xCD is the double horizontal line.
const char* const kTheirLinesMark = "\xCD\xCD\xCD Saved by someone else meanwhile:";
const char* const kYourLinesMark = "\xCD\xCD\xCD Yours:";
const char* const kBothEndMark = "\xCD\xCD\xCD End of both: keep what is right, then save";

namespace {

using Lines = std::vector<std::string>;

// No memo is no line at all.
Lines linesOf(const std::string& text) {
  Lines out;
  if (text.empty()) return out;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(text.substr(at, nl - at));
  out.push_back(text.substr(at));
  return out;
}

// For each line of `a`, the line of `b` it keeps in a longest common subsequence of the two, or
// -1: the lines of `a` that `b` left as they were. A memo has few lines, so the plain table does.
std::vector<int> kept(const Lines& a, const Lines& b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<int>> longest(n + 1, std::vector<int>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      longest[i][j] = a[i] == b[j] ? longest[i + 1][j + 1] + 1 : std::max(longest[i + 1][j], longest[i][j + 1]);
  std::vector<int> match(n, -1);
  for (std::size_t i = 0, j = 0; i < n && j < m;) {
    if (a[i] == b[j]) {
      match[i++] = int(j++);
    } else if (longest[i + 1][j] >= longest[i][j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
  return match;
}

Lines slice(const Lines& l, int from, int to) { return {l.begin() + from, l.begin() + to}; }

}  // namespace

std::string bothTexts(const std::string& base, const std::string& theirs, const std::string& mine) {
  const Lines b = linesOf(base), t = linesOf(theirs), y = linesOf(mine);
  const std::vector<int> inTheirs = kept(b, t), inMine = kept(b, y);
  Lines out;
  auto add = [&](const Lines& lines) { out.insert(out.end(), lines.begin(), lines.end()); };
  // From one line that both kept to the next: what each made of the lines between.
  int bi = 0, ti = 0, yi = 0;
  for (int i = 0; i <= int(b.size()); ++i) {
    const bool end = i == int(b.size());
    if (!end && (inTheirs[i] < 0 || inMine[i] < 0)) continue;
    const int tEnd = end ? int(t.size()) : inTheirs[i], yEnd = end ? int(y.size()) : inMine[i];
    const Lines was = slice(b, bi, i), theirLines = slice(t, ti, tEnd), myLines = slice(y, yi, yEnd);
    if (theirLines == was || theirLines == myLines) {
      add(myLines);
    } else if (myLines == was) {
      add(theirLines);
    } else {
      out.emplace_back(kTheirLinesMark);
      add(theirLines);
      out.emplace_back(kYourLinesMark);
      add(myLines);
      out.emplace_back(kBothEndMark);
    }
    if (!end) out.push_back(b[i]);
    bi = i + 1;
    ti = tEnd + 1;
    yi = yEnd + 1;
  }
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) text += (i ? "\n" : "") + out[i];
  return text;
}

}  // namespace kx
