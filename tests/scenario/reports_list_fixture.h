#pragma once
// The two maintenance lists of REPORTS as the user sees them: the list window is 25 x 74, centred,
// in screen columns 4 to 77; its list area is window rows 8 to 20.
#include <string>
#include <vector>

#include "tests/scenario/report_records.h"
#include "tests/testing/catalogue.h"
#include "tests/testing/scenario.h"

namespace kx::testing {

class ReportsListScenario : public Scenario {
 protected:
  ReportsListScenario() { openReports(); }

  std::string listRow(int r) const { return text(r, 4, 74); }  // window row r
  Attr listAttr(int r, int c) const { return attr(r, c + 3); }
  // Row i of the list area (1 to 13): its description and its instruction number.
  std::string descrAt(int i) const { return clip(text(7 + i, 12, 50)); }
  std::string numberAt(int i) const { return text(7 + i, 63, 5); }
  // The row the highlight bar stands on, 0 when none shows.
  int barRow() const {
    for (int i = 1; i <= 13; ++i)
      if (listAttr(7 + i, 8) == 0x1F && listAttr(7 + i, 65) == 0x1F) return i;
    return 0;
  }
  std::vector<std::string> page() const {
    std::vector<std::string> rows;
    for (int i = 1; i <= 13 && !descrAt(i).empty(); ++i) rows.push_back(descrAt(i));
    return rows;
  }
  // "Item 00" ... numbered 1 ... n.
  void addItems(int n) {
    inOneTransaction(REPORTS, [n] {
      for (int i = 0; i < n; ++i) addReport({"Item " + std::string(i < 10 ? "0" : "") + std::to_string(i), i + 1});
    });
  }
  // A list key that opens a form, then time for the list's typing pause to pass, so that what is
  // typed next goes to the form and not to the locator.
  void pressThenWait(int key) {
    press(key);
    pause(60);
  }
};

}  // namespace kx::testing
