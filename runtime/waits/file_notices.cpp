#include "runtime/waits/file_notices.h"

#include <deque>
#include <vector>

#include "runtime/ui/notice.h"
#include "runtime/ui/runtime.h"
#include "runtime/ui/text_editor.h"

namespace kx {

namespace {

constexpr int kTextWidth = 72;

std::deque<std::string>& due() {
  static std::deque<std::string> notices;
  return notices;
}

}  // namespace

void noticeAtNextWait(const std::string& text) { due().push_back(text); }

void showNoticesDue() {
  // A notice waits for a key, and so comes through here again.
  static bool showing = false;
  // Not while the files are opened (a status line, no window yet): at the menu, a list, a form.
  if (showing || due().empty() || !currentWindow() || console().peekKey() != 0) return;
  showing = true;
  struct Done {
    ~Done() { showing = false; }
  } done;
  while (!due().empty()) {
    Notice n{.lines = wrapLine(due().front(), kTextWidth), .colour = 0x4F, .centred = false};
    due().pop_front();
    showNotice(n);
  }
}

void dropNotices() { due().clear(); }

}  // namespace kx
