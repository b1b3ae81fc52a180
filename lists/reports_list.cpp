#include "lists/reports_list.h"

#include <limits>

#include "data/instruction_number.h"
#include "data/reports.h"
#include "runtime/ui/frame.h"

namespace kx {

namespace {

constexpr Attr kFrame = 0x1E;
constexpr Attr kPanel = 0x70;
constexpr Attr kLegend = 0x1B;

struct ReportEntry {
  Text<50> descr;
  std::int32_t rptin;
};

// The list reads no other fields: reportsList's entryFields name these two.
ReportEntry entryFromRecord() { return {REP.DESCR, REP.RPTIN}; }
void keyFromEntry(const ReportEntry& e) { REP.DESCR = e.descr; }
void rowFromEntry(const ReportEntry& e, const ListRow& r) {
  r.show(9, e.descr.str());
  r.show(60, instructionNumber(e.rptin));
}

}  // namespace

WindowDesc reportsListWindow(Label title, std::string help) {
  WindowDesc d{.rows = 25, .cols = 74, .colour = 0x1F, .help = std::move(help)};
  // clang-format off
  d.elements = {
      Paint{6, 7, 20, 68, kPanel},
      divider(21, 74, kFrame),
      std::move(title),
      Label{4, 9, "Locate:"},
      Label{6, 9, "Report Names"},
      Label{6, 60, "INST #"},
      Picture{7, 8, repeat('\xDF', 60), 0x71},
      Label{22, 11, "INS"},   Label{22, 15, "to Add", kLegend},
      Label{22, 30, "Enter"}, Label{22, 36, "to Change", kLegend},
      Label{22, 51, "Esc"},   Label{22, 55, "to Quit", kLegend},
      Label{24, 11, "DEL"},   Label{24, 15, "to Delete", kLegend},
      Sentinel{4, 67},        // 1
      Sentinel{4, 67},        // 2
      ListBox{8, 8, 13, 58},  // 3: descriptions at column 9, numbers at 60
  };
  // clang-format on
  return framed(std::move(d), kFrame);
}

ListDesc reportsList(const WindowDesc& window, std::string form) {
  return ListDesc{
      .window = &window,
      .file = &REPORTS,
      .key = ReportsRecord::BY_DESCR,
      .pageRows = 13,
      .entry = entryOps(entryFromRecord, keyFromEntry, rowFromEntry),
      .entryFields = {REP.DESCR, &REP.RPTIN},
      .locator = Locator{4, 17, REP.DESCR},
      .find = FindLine{9},
      .form = std::move(form),
      .newRecordPreset = nextInstructionNumber,
  };
}

void nextInstructionNumber() {
  // The highest number that fits the picture: the last record in number order at or below 99999.
  // Above it lie numbers and text from outside (text sorts after every number) that no add can
  // follow.
  REPORTS.clear();
  REP.RPTIN = kHighestInstructionNumber;
  REPORTS.setToKey(ReportsRecord::RPTIN_KEY, std::numeric_limits<std::int32_t>::max());
  REPORTS.previous();
  std::int32_t next = 1;
  if (clip(errorText()).empty() && REP.RPTIN >= 1) next = REP.RPTIN + 1;
  REPORTS.clear();
  // Past 99999 the number would not fit its 5 digits: none is given rather than one that wraps.
  REP.RPTIN = next <= kHighestInstructionNumber ? next : 0;
}

}  // namespace kx
