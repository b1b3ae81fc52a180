#include "runtime/ui/halt.h"

#include "runtime/ui/notice.h"
#include "runtime/ui/runtime.h"

namespace kx {

namespace {

constexpr int kLineWidth = 76;
constexpr int kMostLines = 5;

// The message in quotes, 76 characters a row across the whole screen, round row 11.
Notice haltNotice(const std::string& message) {
  const std::string quoted = "'" + message + "'";
  Notice n{.prompt = "Press any key", .width = kScreenCols, .centred = false};
  for (std::size_t at = 0; at < quoted.size() && n.lines.size() < kMostLines; at += kLineWidth)
    n.lines.push_back(quoted.substr(at, kLineWidth));
  n.row = 11 - static_cast<int>(n.lines.size()) / 2;
  return n;
}

}  // namespace

void halt(const std::string& message, const std::string& whole) {
  const Notice notice = haltNotice(message);
  try {
    // A key typed before the message showed (in a wait for the server, say) is no answer to it:
    // the program stops, and what it was typed for is done no more.
    while (console().peekKey() != 0) (void)console().readKey();
    showNotice(notice);
  } catch (...) {
    // Whatever ends the wait (a stop signal, a terminal that is gone, a test out of keys), the
    // program stops with this message all the same.
  }
  // The program ends on this screen.
  drawNotice(notice);
  throw Halted{message, whole == message ? std::string() : whole};
}

}  // namespace kx
