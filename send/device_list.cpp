#include "send/device_list.h"

#include <optional>
#include <vector>

#include "data/rozodi.h"
#include "lists/list_engine.h"
#include "runtime/terminal/text.h"
#include "runtime/ui/frame.h"
#include "runtime/ui/runtime.h"

namespace kx {

namespace {

// clang-format off
const WindowDesc kDeviceWindow = framed(WindowDesc{
    .rows = 21, .cols = 39, .row = 3, .col = 21, .colour = 0x47, .help = "REPORTS2",
    .elements = {
        Paint{4, 5, 18, 35, 0x70},
        Paint{19, 17, 19, 19, 0x4F},
        Paint{20, 14, 20, 18, 0x4F},
        // Half blocks rule off the heading from the list.
        Picture{5, 7, repeat('\xDC', 27), 0x47},
        Label{2, 12, "Send Reports List"},
        Label{4, 14, "Report Device"},
        Label{19, 13, "Use"},
        Label{19, 17, "\x18 \x19"},
        Label{19, 21, "to Point"},
        Label{20, 6, "F1 Help"},
        Label{20, 14, "ENTER"},
        Label{20, 20, "to Select"},
        Sentinel{20, 29},
        Sentinel{20, 29},
        ListBox{6, 12, 13, 17},
    }}, 0x47);
// clang-format on

// One device a row: its description, one column in from either end of the bar.
constexpr int kDescriptionCol = 13;

struct DeviceEntry {
  Text<15> PORTDES;
  double PORTORD;
  Text<14> PORT;
};

DeviceEntry entryFromRecord() { return {KXP.PORTDES, KXP.PORTORD, KXP.PORT}; }

// KXP.BY_PORT is PORTORD, then PORT.
void keyFromEntry(const DeviceEntry& e) {
  KXP.PORTORD = e.PORTORD;
  KXP.PORT = e.PORT;
}

void rowFromEntry(const DeviceEntry& e, const ListRow& row) { row.show(kDescriptionCol, e.PORTDES.str()); }

const ListDesc kDeviceList{
    .window = &kDeviceWindow,
    .file = &ROZODI,
    .key = RozodiRecord::BY_PORT,
    .pageRows = 13,
    .entry = entryOps(entryFromRecord, keyFromEntry, rowFromEntry),
};

// An empty list is a blank box where no key picks anything: while it is empty, row 25 says why and
// the way out. KX Shell never writes ROZODI.DAT.
constexpr int kHintRow = 25;
const char* const kNoDevices = "No devices yet: the administrator adds them with kxdevices. Esc goes back.";
constexpr Attr kHintColour = 0x70;

class EmptyListHint {
 public:
  void update(const ListEngine& list) {
    Screen& s = screen();
    if (list.pageCount() == 0 && !beneath_) {
      beneath_.emplace();
      for (int c = 1; c <= kScreenCols; ++c) beneath_->push_back(s.at(kHintRow, c));
      s.text(kHintRow, 1, centre(kNoDevices, kScreenCols), kHintColour);
      s.setStatusLine(true);  // in view on a terminal of 24 rows
    } else if (list.pageCount() > 0 && beneath_) {
      for (int c = 1; c <= kScreenCols; ++c) s.put(kHintRow, c, (*beneath_)[c - 1].ch, (*beneath_)[c - 1].attr);
      beneath_.reset();
      s.setStatusLine(false);
    }
  }

 private:
  std::optional<std::vector<Cell>> beneath_;  // row 25 as it was, while the hint covers it
};

}  // namespace

void SHO_PORT() {
  EmptyListHint hint;
  ListDesc list = kDeviceList;
  list.beforeWait = [&hint](ListEngine& l) { hint.update(l); };
  // The window puts back the screen beneath it, the hint's row with it.
  ListEngine(list).run();
}

}  // namespace kx
