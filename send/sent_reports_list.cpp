#include "send/sent_reports_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "data/sendlog.h"
#include "lists/list_engine.h"
#include "runtime/terminal/cp437.h"
#include "runtime/terminal/keys.h"
#include "runtime/ui/frame.h"
#include "runtime/ui/notice.h"
#include "runtime/ui/procedures.h"
#include "runtime/ui/runtime.h"
#include "sending/send_log.h"

namespace kx {

namespace {

constexpr Attr kFrame = 0x1E;
constexpr Attr kCyan = 0x1B;
constexpr Attr kWhite = 0x1F;
constexpr Attr kPanel = 0x70;
constexpr Attr kFailure = 0x74;  // red on light grey: a send that did not end well

// The columns of a row, in window columns: the bar runs from 3 to 72.
constexpr int kBarCol = 3, kBarWidth = 70;
constexpr int kWhenCol = 4, kWhoCol = 21, kReportCol = 30, kDeviceCol = 53, kEndingCol = 64;

bool gMine = false;  // the user's own sends only

std::string mode() { return gMine ? "Sent Reports - yours" : "Sent Reports - everyone's"; }

WindowDesc sentReportsWindow() {
  WindowDesc d{.rows = 25, .cols = 74, .colour = kWhite, .help = "SENTLOG"};
  // clang-format off
  d.elements = {
      Paint{6, 3, 20, 72, kPanel},
      divider(21, 74, kFrame),
      Show{2, 3, 70, [] { return centre(mode(), 70); }, kWhite},
      Label{4, 9, "Locate:"},
      Label{6, kWhenCol, "Sent"},
      Label{6, kWhoCol, "Who"},
      Label{6, kReportCol, "Report"},
      Label{6, kDeviceCol, "Device"},
      Label{6, kEndingCol, "Ended"},
      Picture{7, 3, repeat('\xDF', 70), 0x71},
      Label{22, 9, "ENTER"},  Label{22, 15, "the whole entry", kCyan},
      Label{22, 41, "TAB"},   Label{22, 45, "yours / everyone's", kCyan},
      Label{24, 9, "Type"},   Label{24, 14, "a report's name to find it", kCyan},
      Label{24, 49, "ESC"},   Label{24, 53, "back to the list", kCyan},
      Sentinel{4, 67},                      // 1
      Sentinel{4, 67},                      // 2
      ListBox{8, kBarCol, 13, kBarWidth},   // 3
  };
  // clang-format on
  return framed(std::move(d), kFrame);
}

std::string when(double seconds, bool withSeconds) {
  if (seconds <= 0) return "";
  const std::time_t t = std::time_t(std::floor(seconds));
  std::tm local{};
  localtime_r(&t, &local);
  char out[32];
  std::strftime(out, sizeof out, withSeconds ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d %H:%M", &local);
  return out;
}

// The date and minute of a row: local time by the offset of its quarter hour, asked of the
// system once a quarter (the offset changes on a quarter hour in every zone), so that a page of
// rows formats without a time zone lookup each.
void putMinute(char* line, std::size_t at, double seconds) {
  if (seconds <= 0) return;
  static std::int64_t quarter = -1, offset = 0;
  const auto t = std::int64_t(std::floor(seconds));
  if (t / 900 != quarter) {
    quarter = t / 900;
    const std::time_t start = std::time_t(quarter * 900);
    std::tm local{};
    localtime_r(&start, &local);
    offset = local.tm_gmtoff;
  }
  const LogTime l = logTime(seconds, offset);
  // By hand: snprintf took a third of a row's drawing.
  char* out = line + at;
  auto digits = [&out](int value, int count) {
    for (int i = count - 1; i >= 0; --i, value /= 10) out[i] = char('0' + value % 10);
    out += count;
  };
  auto sep = [&out](char c) { *out++ = c; };
  digits(std::clamp(l.year, 0, 9999), 4);
  sep('-');
  digits(l.month, 2);
  sep('-');
  digits(l.day, 2);
  sep(' ');
  digits(l.hour, 2);
  sep(':');
  digits(l.minute, 2);
}

// How a send ended, in a few words; `failed` when it did not end well.
std::string ending(const std::string& how, std::int32_t code, bool& failed) {
  failed = true;
  if (how.empty()) {
    failed = false;  // not known: it may still run elsewhere, or never came back
    return "unfinished";
  }
  if (how == kEndedExit) {
    failed = code != 0;
    return code == 0 ? "ok" : "status " + std::to_string(code);
  }
  if (how == kEndedSignal) return "signal " + std::to_string(code);
  if (how == kEndedStopped) return "stopped";
  return "not sent";
}

struct SentEntry {
  std::int32_t newest;
  double started;
  Text<32> who;
  Text<50> descr;
  Text<15> portdes;
  Text<11> how;
  std::int32_t code;
};

SentEntry entryFromRecord() { return {LOG.NEWEST, LOG.STARTED, LOG.WHO, LOG.DESCR, LOG.PORTDES, LOG.ENDING, LOG.CODE}; }
// The fields of every key the list and its locator read by.
void keyFromEntry(const SentEntry& e) {
  LOG.NEWEST = e.newest;
  LOG.WHO = e.who;
  LOG.DESCR = e.descr;
}
// The whole row in one piece, each column padded or cut to its width.
void rowFromEntry(const SentEntry& e, const ListRow& r) {
  bool failed = false;
  const std::string end = ending(e.how.clip(), e.code, failed);
  char line[kBarWidth];  // on the stack: a page draws thirteen rows at every key
  std::memset(line, ' ', sizeof line);
  // Each column cut to its width; what it leaves stays blank.
  auto put = [&](int col, const char* text, std::size_t size, int width) {
    std::memcpy(line + (col - kBarCol), text, std::min(size, std::size_t(width)));
  };
  putMinute(line, std::size_t(kWhenCol - kBarCol), e.started);
  put(kWhoCol, e.who.data(), 32, kReportCol - kWhoCol - 1);
  put(kReportCol, e.descr.data(), 50, kDeviceCol - kReportCol - 1);
  put(kDeviceCol, e.portdes.data(), 15, kEndingCol - kDeviceCol - 1);
  put(kEndingCol, end.data(), end.size(), kBarCol + kBarWidth - kEndingCol);
  r.show(kBarCol, std::string_view(line, sizeof line), failed ? kFailure : kPanel);
}

ListDesc sentList(const WindowDesc& window) {
  return ListDesc{
      .window = &window,
      .file = &SENDLOG,
      .key = gMine ? SendlogRecord::BY_WHO : SendlogRecord::NEWEST_KEY,
      .pageRows = 13,
      .entry = entryOps(entryFromRecord, keyFromEntry, rowFromEntry),
      .entryFields = {&LOG.NEWEST, &LOG.STARTED, LOG.WHO, LOG.DESCR, LOG.PORTDES, LOG.ENDING, &LOG.CODE},
      .locator = Locator{4, 17, LOG.DESCR, gMine ? SendlogRecord::BY_WHO_REPORT : SendlogRecord::BY_REPORT},
  };
}

// The log opened, made when it is missing; false after a notice when it cannot be.
bool openLog() {
  SENDLOG.open();
  if (errorCode() == kFileNotFound) SENDLOG.create();
  if (errorCode() == kKeysDamaged) SENDLOG.buildKeys();
  if (clip(errorText()).empty()) return true;
  showNotice(Notice{.lines = {"Cannot open the send log " + SENDLOG.name(), utf8ToCp437(errorText())}});
  return false;
}

// The empty log says so in its first row; any key but Tab then goes back.
void emptyHint(ListEngine& list) {
  if (list.pageCount() > 0) return;
  displayText(8, kWhenCol, gMine ? "None of your sends is in the log." : "No send is in the log yet.");
}

}  // namespace

void SHO_SENDLOG() {
  static const WindowDesc window = sentReportsWindow();
  if (!openLog()) return;
  gMine = false;
  for (;;) {
    bool switched = false;
    // The user's own: every key of the list and its locator kept to the user's name.
    SENDLOG.clear();
    LOG.WHO = utf8ToCp437(Sender::ofThisProcess().who);
    SENDLOG.limitTo(SendlogRecord::BY_WHO, gMine ? 1 : 0);
    SENDLOG.limitTo(SendlogRecord::BY_WHO_REPORT, gMine ? 1 : 0);
    ListDesc list = sentList(window);
    list.beforeWait = [](ListEngine& l) {
      l.window().displayShows();
      emptyHint(l);
    };
    list.afterWait = [&switched](ListEngine& l) {
      if (keycode() == kTab) {
        switched = true;
        l.leave();
        return true;
      }
      if (keycode() == kEnter && l.window().field() == ListEngine::kListField) {
        if (l.readHighlighted()) call("SHO_SENT");
        return true;
      }
      return false;
    };
    ListEngine(list).run();
    if (!switched) break;
    gMine = !gMine;
  }
  SENDLOG.limitTo(SendlogRecord::BY_WHO, 0);
  SENDLOG.limitTo(SendlogRecord::BY_WHO_REPORT, 0);
}

// ---- One entry in full

namespace {

std::string duration(double started, double ended) {
  if (ended <= 0 || started <= 0) return "";
  const double s = std::max(0.0, ended - started);
  char out[32];
  if (s < 60)
    std::snprintf(out, sizeof out, "%.1f s", s);
  else
    std::snprintf(out, sizeof out, "%d min %02d s", int(s) / 60, int(s) % 60);
  return out;
}

std::string endingInFull() {
  const std::string how = LOG.ENDING.clip(), why = LOG.WHY.clip();
  if (how.empty()) return "not finished: it may still run, or it never came back";
  if (how == kEndedExit) return "ended with status " + std::to_string(LOG.CODE);
  if (how == kEndedSignal) return "ended by signal " + std::to_string(LOG.CODE) + (why.empty() ? "" : " (" + why + ")");
  if (how == kEndedStopped) return "stopped itself, and was ended";
  return "not started: " + why;
}

// A text over as many rows as it needs of `width`, at most `rows`.
std::string part(const std::string& s, int line, int width) {
  const std::size_t from = std::size_t(line) * std::size_t(width);
  return from < s.size() ? s.substr(from, std::size_t(width)) : "";
}

constexpr int kValueCol = 18, kValueWidth = 56;

// clang-format off
const WindowDesc kEntryWindow = framed(WindowDesc{
    .rows = 21, .cols = 76, .colour = kWhite, .help = "SENTLOG",
    .elements = {
        Paint{3, 3, 19, 74, kPanel},
        Label{2, 31, "One Send in Full", kWhite},
        Label{4, 4, "Entry"},        Show{4, kValueCol, 8, [] { return std::to_string(SENDLOG.position()); }},
        Label{5, 4, "Started"},      Show{5, kValueCol, kValueWidth, [] { return when(LOG.STARTED, true); }},
        Label{6, 4, "Ended"},        Show{6, kValueCol, kValueWidth, [] {
                                       const std::string d = duration(LOG.STARTED, LOG.ENDED);
                                       return LOG.ENDED > 0 ? when(LOG.ENDED, true) + ", after " + d : std::string();
                                     }},
        Label{7, 4, "How it ended"}, Show{7, kValueCol, kValueWidth, endingInFull},
        Label{9, 4, "Who"},          Show{9, kValueCol, kValueWidth, [] { return LOG.WHO.clip(); }},
        Label{10, 4, "Host"},        Show{10, kValueCol, kValueWidth, [] { return LOG.HOST.clip(); }},
        Label{11, 4, "Terminal"},    Show{11, kValueCol, kValueWidth, [] {
                                       return LOG.TERMINAL.clip().empty() ? std::string("none") : LOG.TERMINAL.clip(); }},
        Label{12, 4, "Started by"},  Show{12, kValueCol, kValueWidth, [] { return LOG.VIA.clip(); }},
        Label{13, 4, "Report"},      Show{13, kValueCol, kValueWidth, [] {
                                       return LOG.DESCR.clip() + "  (record " + std::to_string(LOG.REPORT) +
                                              ", instruction " + std::to_string(LOG.RPTIN) + ")"; }},
        Label{14, 4, "Device"},      Show{14, kValueCol, kValueWidth, [] {
                                       return LOG.PORT.clip() + "  " + LOG.PORTDES.clip(); }},
        Label{15, 4, "vopl got"},
        Show{15, kValueCol, kValueWidth, [] { return part(LOG.REPORT_ARG.clip(), 0, kValueWidth); }},
        Show{16, kValueCol, kValueWidth, [] { return part(LOG.REPORT_ARG.clip(), 1, kValueWidth); }},
        Show{17, kValueCol, kValueWidth, [] { return part(LOG.DATA_ARG.clip(), 0, kValueWidth); }},
        Show{18, kValueCol, kValueWidth, [] { return part(LOG.DATA_ARG.clip(), 1, kValueWidth); }},
        Show{19, kValueCol, kValueWidth, [] { return LOG.DEVICE_ARG.clip(); }},
        Label{20, 26, "Press any key to go back", kCyan},
        Pause{20, 50},  // 1
    }}, kFrame);
// clang-format on

}  // namespace

void SHO_SENT() {
  Window w(kEntryWindow);
  w.cursorOff();
  clearAlerts();
  alert(kReject);
  w.accept();
}

}  // namespace kx
