#include "send/send_reports_list.h"

#include "data/rozodi.h"
#include "lists/list_engine.h"
#include "lists/reports_list.h"
#include "runtime/terminal/keys.h"
#include "runtime/ui/frame.h"
#include "runtime/ui/procedures.h"
#include "runtime/ui/runtime.h"

namespace kx {

namespace {

constexpr Attr kFrame = 0x1E;
constexpr Attr kCyan = 0x1B;
constexpr Attr kWhite = 0x1F;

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
      Sentinel{24, 63},        // 1
      Sentinel{24, 63},        // 2
      ListBox{8, 8, 13, 58},   // 3
  };
  // clang-format on
  return framed(std::move(d), kFrame);
}

// F4: the highlighted report goes to the runner, then the same page is read again.
bool sendHighlighted(ListEngine& list) {
  if (keycode() != kF4) return false;
  if (list.window().field() == ListEngine::kListField && !list.readHighlighted()) {
    // No report under the bar (an empty list, or one deleted meanwhile): nothing to run.
    bell();
    list.redrawFromTopEntry();
    return true;
  }
  call("PRINT_RPT");
  list.redrawFromTopEntry();
  return true;
}

}  // namespace

void SHO_REPORTS() {
  static const WindowDesc window = sendReportsWindow();
  ListDesc list = reportsList(window, "");
  list.newRecordPreset = nullptr;
  list.afterOpen = [](ListEngine&) { call("DIRECT"); };
  list.beforeWait = [](ListEngine& l) {
    l.window().displayShows();
    alert(kF4);
  };
  list.afterWait = sendHighlighted;
  ListEngine(list).run();
}

}  // namespace kx
