#include "send/send_reports_list.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

#include "data/reports.h"
#include "data/rozodi.h"
#include "lists/list_engine.h"
#include "lists/reports_list.h"
#include "runtime/terminal/cp437.h"
#include "runtime/terminal/keys.h"
#include "runtime/ui/frame.h"
#include "runtime/ui/notice.h"
#include "runtime/ui/procedures.h"
#include "runtime/ui/runtime.h"
#include "send/print_report.h"

namespace kx {

namespace {

constexpr Attr kFrame = 0x1E;
constexpr Attr kCyan = 0x1B;
constexpr Attr kWhite = 0x1F;

// The reports marked for a batch, by record position: held by the list for its visit, never
// stored. A position names its record for as long as it exists, whatever page is in view.
std::set<std::int32_t> gMarks;

std::string marksLine() {
  if (gMarks.empty()) return "Ins to Mark";
  return std::to_string(gMarks.size()) + " marked";
}

WindowDesc sendReportsWindow() {
  WindowDesc d{.rows = 25, .cols = 74, .colour = kWhite, .help = "REPORTS3"};
  // clang-format off
  d.elements = {
      Paint{6, 7, 20, 68, 0x70},
      // The legend's colours; where two overlap the later one wins.
      Paint{24, 25, 24, 36, kCyan},
      Paint{24, 44, 24, 46, kCyan},
      Paint{22, 56, 24, 64, kCyan},
      Paint{22, 52, 23, 63, kFrame},
      Paint{24, 47, 24, 49, kFrame},
      Paint{24, 48, 24, 48, kWhite},
      divider(21, 74, kFrame),
      Label{2, 32, "Reports List", kWhite},
      Label{4, 9, "Locate:", kWhite},
      Label{6, 9, "Report Names"},
      Label{6, 60, "INST #"},
      Picture{7, 8, repeat('\xDF', 60), 0x71},
      Label{22, 28, "Highlight Report and ", kCyan},
      Label{23, 30, "Press ", kCyan},
      Label{23, 36, "F4", kWhite},
      Label{23, 38, " to PRINT", kCyan},
      Label{24, 26, "Report will", kCyan},
      Label{24, 38, "print", kWhite},
      Label{24, 44, "to", kCyan},
      // The device line takes the colours painted beneath it.
      Show{24, 48, 15, [] { return KXP.PORTDES.str(); }},
      // The batch: how many are marked; and the log.
      Show{22, 58, 15, marksLine},
      Label{23, 58, "F3", kWhite},
      Label{23, 60, " Sent Reports", kCyan},
      Sentinel{24, 63},        // 1
      Sentinel{24, 63},        // 2
      ListBox{8, 8, 13, 58},   // 3
  };
  // clang-format on
  return framed(std::move(d), kFrame);
}

// The mark of each row on the page, beside what the list wrote there: column 8, the bar's first,
// which the rows of every list of reports leave blank.
constexpr int kMarkCol = 8;
const char kMark = '\x10';  // a small arrow pointing at the report
void showMarks(ListEngine& list) {
  for (int row = 1; row <= list.pageCount(); ++row) {
    const bool marked = gMarks.count(list.positionAt(row)) > 0;
    displayText(8 + row - 1, kMarkCol, std::string(1, marked ? kMark : ' '));
  }
}

// Ins and Ctrl+T: the highlighted report marked, or unmarked, and the bar one row down.
bool toggleMark(ListEngine& list) {
  if (keycode() != kIns && keycode() != kCtrlT) return false;
  if (list.window().field() != ListEngine::kListField || list.pageCount() == 0) return false;
  const std::int32_t pos = list.positionAt(list.highlightRow());
  if (!gMarks.erase(pos)) gMarks.insert(pos);
  list.clearLocator();
  showMarks(list);
  list.window().displayShows();
  list.barDown();
  showMarks(list);
  return true;
}

// The marked reports in list order: by description as the key compares it (only A-Z folded, the
// stored bytes), then by position. A report deleted meanwhile comes last, as "gone".
struct Marked {
  std::string key;
  std::int32_t position;
  bool there;
};
std::vector<Marked> markedInListOrder() {
  std::vector<Marked> out;
  for (std::int32_t pos : gMarks) {
    REPORTS.get(pos);
    const bool there = clip(errorText()).empty();
    std::string key = there ? REPORTS.textToWrite(REP.DESCR).value_or("") : "";
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    out.push_back({std::move(key), pos, there});
  }
  std::sort(out.begin(), out.end(), [](const Marked& a, const Marked& b) {
    return std::tuple(!a.there, a.key, a.position) < std::tuple(!b.there, b.key, b.position);
  });
  return out;
}

// The batch: every marked report, one run after another, then one summary. Ctrl+C while one
// runs (or at its closing line) stops the batch before the next; what was not sent stays marked.
void sendMarked() {
  std::vector<std::string> lines;
  std::string notLogged;  // why the log could not be written, the last time it could not
  int sent = 0, failed = 0, left = 0;
  bool stopped = false;
  for (const Marked& m : markedInListOrder()) {
    if (stopped) {
      ++left;
      continue;
    }
    REPORTS.get(m.position);
    if (!clip(errorText()).empty()) {
      lines.push_back("(deleted meanwhile): not sent");
      gMarks.erase(m.position);
      ++failed;
      continue;
    }
    const std::string name = REP.DESCR.clip();
    nextSendVia(Via::Batch);
    call("PRINT_RPT");
    const SendOutcome& o = lastSend();
    lines.push_back(name + ": " + utf8ToCp437(endingInWords(o)) + (o.logged ? "" : " (not logged)"));
    if (!o.logged) notLogged = o.notLogged;
    gMarks.erase(m.position);
    ++sent;
    if (!o.ending.succeeded()) ++failed;
    stopped = o.ending.interrupted || keyWaiting() == kReject;
    // The Ctrl+C that stopped it is taken: it is not for the list.
    if (stopped && keyWaiting() == kReject) console().readKey();
  }
  // Room for 15 lines in the notice beside the heading; the log has the rest (F3).
  constexpr std::size_t kMost = 15;
  if (lines.size() > kMost) {
    const std::size_t more = lines.size() - (kMost - 1);
    lines.resize(kMost - 1);
    lines.push_back("... and " + std::to_string(more) + " more: F3 shows them all");
  }
  std::string head = std::to_string(sent) + (sent == 1 ? " report sent" : " reports sent");
  if (failed) head += ", " + std::to_string(failed) + " did not end well";
  if (stopped) head += "; stopped with Ctrl+C, " + std::to_string(left) + " still marked";
  lines.insert(lines.begin(), {head, ""});
  if (!notLogged.empty()) lines.insert(lines.end(), {"", "Not written to the send log: " + utf8ToCp437(notLogged)});
  showNotice(Notice{.lines = lines, .colour = 0x1F, .centred = false});
}

// F4: the marked reports, or else the highlighted one, go to the runner; then the page is read
// again with the bar on the report it was on, wherever that is now.
bool send(ListEngine& list) {
  if (keycode() != kF4) return false;
  const int row = list.highlightRow();
  if (!gMarks.empty()) {
    sendMarked();
  } else {
    if (list.window().field() == ListEngine::kListField && !list.readHighlighted()) {
      // No report under the bar (an empty list, or one deleted meanwhile): nothing to run.
      bell();
      list.redrawFromTopEntry();
      return true;
    }
    call("PRINT_RPT");
  }
  list.redrawKeeping(row);
  return true;
}

bool sendListKeys(ListEngine& list) {
  if (keycode() == kF3) {
    call("SHO_SENDLOG");
    return true;
  }
  return toggleMark(list) || send(list);
}

}  // namespace

void SHO_REPORTS() {
  static const WindowDesc window = sendReportsWindow();
  gMarks.clear();
  ListDesc list = reportsList(window, "");
  list.newRecordPreset = nullptr;
  list.afterOpen = [](ListEngine&) { call("DIRECT"); };
  list.beforeWait = [](ListEngine& l) {
    showMarks(l);
    l.window().displayShows();
    alert(kF4);
    alert(kF3);
  };
  list.afterWait = sendListKeys;
  ListEngine(list).run();
  gMarks.clear();
}

}  // namespace kx
