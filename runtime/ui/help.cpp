#include "runtime/ui/help.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "runtime/terminal/cp437.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/text.h"
#include "runtime/ui/notice.h"
#include "runtime/ui/runtime.h"
#include "runtime/ui/text_editor.h"

namespace kx {

namespace {

// The help box, in screen rows and columns: a frame, the text, a divider and the line of keys.
constexpr int kTop = 2, kBottom = 24, kBoxLeft = 5, kBoxRight = 76;
constexpr int kTextTop = kTop + 1, kTextRows = kBottom - 3 - kTop;            // rows 3 to 21
constexpr int kTextCol = kBoxLeft + 2, kTextCols = kBoxRight - kBoxLeft - 3;  // 68 columns, a blank each side
constexpr int kInner = kBoxRight - kBoxLeft - 1;
constexpr Attr kFrameColour = 0x3F;  // bright white on cyan
constexpr Attr kTextColour = 0x30;   // black on cyan

std::string rtrim(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// "[NAME]" at the start of a line, nothing but blanks after it.
std::optional<std::string> heading(std::string_view line) {
  std::string s = rtrim(line);
  if (s.size() < 3 || s.front() != '[' || s.back() != ']') return std::nullopt;
  std::string name = s.substr(1, s.size() - 2);
  if (name.find_first_of(" []") != std::string::npos) return std::nullopt;
  return name;
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
           return up(x) == up(y);
         });
}

// Tabs to blanks, every 8 columns; a column is a character, not a UTF-8 byte.
std::string expandTabs(std::string_view utf8) {
  std::string out;
  int col = 0;
  for (char c : utf8) {
    if (c == '\t') {
      do out += ' ';
      while (++col % 8);
      continue;
    }
    out += c;
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++col;
  }
  return out;
}

std::optional<std::string> readFile(const std::string& name) {
  std::error_code ec;
  if (name.empty() || !std::filesystem::is_regular_file(name, ec)) return std::nullopt;
  std::ifstream in(name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The help file's text: from the current directory, else from the fallback directory.
std::optional<std::string> readHelpFile() {
  if (auto text = readFile(helpFile())) return text;
  const std::filesystem::path name = helpFile();
  if (helpFallback().empty() || name.empty() || name.is_absolute()) return std::nullopt;
  return readFile((std::filesystem::path(helpFallback()) / name).string());
}

// A UTF-8 path in code page 437 that fits the width, its start given up where it must be.
std::string fitted(const std::string& path, std::size_t width) {
  const std::string cp = utf8ToCp437(path);
  return cp.size() <= width ? cp : "..." + cp.substr(cp.size() - (width - 3));
}

// Why there is nothing to show (code page 437 lines), or none when the section is there.
std::vector<std::string> missing(const std::optional<std::string>& file, const std::vector<std::string>& section,
                                 const std::string& name) {
  if (!file) {
    if (helpFile().empty()) return {"No help file"};
    std::error_code ec;
    std::vector<std::string> why{"Help file " + utf8ToCp437(helpFile()) + " not found",
                                 "in " + fitted(std::filesystem::current_path(ec).string(), kTextCols - 3)};
    if (!helpFallback().empty()) why.push_back("nor in " + fitted(helpFallback(), kTextCols - 7));
    return why;
  }
  if (section.empty()) return {name.empty() ? "No help for this screen" : "No help for " + utf8ToCp437(name)};
  return {};
}

// The section laid out in the box's width.
std::vector<std::string> helpPage(const std::vector<std::string>& section) {
  std::vector<std::string> page;
  for (const std::string& line : section)
    for (std::string& part : wrapLine(line, kTextCols)) page.push_back(std::move(part));
  return page;
}

std::string frameRow(char left, char fill, char right, std::string_view middle) {
  int before = (kInner - static_cast<int>(middle.size())) / 2;
  std::string row(1, left);
  row += repeat(fill, before);
  row += middle;
  row += repeat(fill, kInner - before - static_cast<int>(middle.size()));
  return row + right;
}

void draw(const std::vector<std::string>& page, int top) {
  Screen& s = screen();
  const int n = static_cast<int>(page.size());
  s.text(kTop, kBoxLeft, frameRow('\xC9', '\xCD', '\xBB', " Help "), kFrameColour);
  for (int r = kTop + 1; r < kBottom; ++r)
    s.text(r, kBoxLeft, "\xBA" + std::string(kInner, ' ') + "\xBA", kFrameColour);
  for (int r = 0; r < kTextRows; ++r) {
    int i = top + r;
    s.text(kTextTop + r, kTextCol, padTo(i < n ? page[i] : "", kTextCols), kTextColour);
  }
  std::string where;
  if (n > kTextRows)
    where = " " + std::to_string(top + 1) + "-" + std::to_string(std::min(n, top + kTextRows)) + " of " +
            std::to_string(n) + " ";
  s.text(kBottom - 2, kBoxLeft, frameRow('\xC7', '\xC4', '\xB6', where), kFrameColour);
  s.text(kBottom - 1, kBoxLeft + 1, centre("Esc to return    \x18 \x19 PgUp PgDn Home End to scroll", kInner),
         kFrameColour);
  s.text(kBottom, kBoxLeft, frameRow('\xC8', '\xCD', '\xBC', ""), kFrameColour);
  s.cursorOff();
}

}  // namespace

std::vector<std::string> helpSection(const std::string& fileText, const std::string& name) {
  std::string_view text = fileText;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte order mark
  std::vector<std::string> lines;
  bool inside = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (auto h = heading(line)) {
      if (inside) break;
      inside = !name.empty() && sameName(*h, name);
      continue;
    }
    if (inside) lines.push_back(utf8ToCp437(expandTabs(rtrim(line))));
  }
  // The blank lines that part a section from the next are not part of it.
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

void showHelp(const std::string& name) {
  const std::optional<std::string> file = readHelpFile();
  const std::vector<std::string> section = file ? helpSection(*file, name) : std::vector<std::string>();
  if (std::vector<std::string> why = missing(file, section, name); !why.empty()) {
    // Where the help box would stand, so the notice reads as the help's own.
    showNotice(Notice{.lines = why, .colour = kFrameColour, .width = kBoxRight - kBoxLeft + 1, .row = kTextTop + 1});
    return;
  }
  const Screen saved = screen();
  try {
    const std::vector<std::string> page = helpPage(section);
    const int lastTop = std::max(0, static_cast<int>(page.size()) - kTextRows);
    int top = 0;
    for (;;) {
      draw(page, top);
      present();
      // Keys of their own: the key code is the window's, and help must leave it alone.
      int k = console().readKey();
      if (k == kMouse) {
        // The wheel scrolls as Up and Down do; a click does nothing here.
        const MouseEvent::Kind wheel = console().mouse().kind;
        k = wheel == MouseEvent::Kind::WheelUp ? kUp : wheel == MouseEvent::Kind::WheelDown ? kDown : kNoKey;
      }
      if (k == kEsc || k == kF1 || k == kReject) break;
      switch (k) {
        case kUp: --top; break;
        case kDown: ++top; break;
        case kPgUp: top -= kTextRows; break;
        case kPgDn: top += kTextRows; break;
        case kHome:
        case kFirstPage: top = 0; break;
        case kEnd:
        case kLastPage: top = lastTop; break;
        default: break;
      }
      top = std::clamp(top, 0, lastTop);
    }
  } catch (...) {
    screen() = saved;
    throw;
  }
  screen() = saved;
}

}  // namespace kx
