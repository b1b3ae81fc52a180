/*
 * Builds the catalogue and device files that tests start from. Each maker creates its file, fills
 * the shared record fields and adds the records inside one transaction, with an error check after
 * every add. Sample reports are generated with repeated keys and in a mixed order, and the order a
 * key should give is worked out in memory, without reading the file.
 */
#include "tests/testing/catalogue.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <numeric>
#include <stdexcept>

#include "data/reports.h"
#include "data/rozodi.h"

namespace kx::testing {

namespace {

// The file calls leave their error as text, so this turns it into an exception. Inside a
// transaction that is what leads to the rollback.
void check(const std::string& what) {
  if (!clip(errorText()).empty()) throw std::runtime_error(what + ": " + errorText());
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void inOneTransaction(DataFile& file, const std::function<void()>& writes) {
  file.beginWrites();
  // Outside the try: when the begin fails there is no transaction to end.
  check("begin the writes to " + file.name());
  try {
    writes();
  } catch (...) {
    file.endWrites(false);
    throw;
  }
  // Also outside the try, so a failed commit throws from the check below and does not end the
  // transaction a second time.
  file.endWrites(true);
  check("commit the writes to " + file.name());
}

std::vector<std::int32_t> makeReports(const std::vector<Report>& reports) {
  REPORTS.create();
  check("create REPORTS.DAT");
  std::vector<std::int32_t> positions;
  inOneTransaction(REPORTS, [&] {
    for (const Report& r : reports) {
      REPORTS.clear();
      REP.DESCR = r.description;
      REP.RPTIN = r.number;
      REPORTS.add();
      check("add " + r.description);
      positions.push_back(REPORTS.position());
    }
  });
  REPORTS.clear();
  return positions;
}

std::vector<Report> sampleReports(int n) {
  std::vector<Report> byKey;
  for (int i = 0; i < n; ++i) {
    // Every third record takes the stem of the one before it: i = 1 gives "Item 001" with number
    // 2, i = 2 gives "item 001" with number 3, and "Item 002" never occurs.
    int stem = i - (i % 3 == 2 ? 1 : 0);
    char name[16];
    std::snprintf(name, sizeof name, "Item %03d", stem);
    // Mixed case where keys repeat: the key compares without regard to case.
    std::string d = name;
    if (i % 3 == 2) d = lower(d);
    byKey.push_back({d, i + 1});
  }
  // A fixed scramble: i * step modulo n visits every record once when step is prime to n.
  std::vector<Report> added;
  // For n = 10 the step stays 7 and the order is 0, 7, 4, 1, 8, 5, 2, 9, 6, 3; for n = 7 it
  // becomes 9. With n = 0 the gcd is the step itself, so the search would not end without the test
  // on n.
  int step = 7;
  while (n > 0 && std::gcd(step, n) != 1) step += 2;
  for (int i = 0; i < n; ++i) added.push_back(byKey[(static_cast<long>(i) * step) % n]);
  return added;
}

std::vector<std::int32_t> keyOrder(const std::vector<Report>& reports) {
  std::vector<int> idx(reports.size());
  std::iota(idx.begin(), idx.end(), 0);
  // The sort must be stable: equal keys then stay in the order they were added, which stands for
  // record position.
  std::stable_sort(idx.begin(), idx.end(),
                   [&](int a, int b) { return lower(reports[a].description) < lower(reports[b].description); });
  std::vector<std::int32_t> numbers;
  for (int i : idx) numbers.push_back(reports[i].number);
  return numbers;
}

void makeDevices(const std::vector<Device>& devices) {
  ROZODI.create();
  check("create ROZODI.DAT");
  inOneTransaction(ROZODI, [&] {
    for (const Device& d : devices) {
      ROZODI.clear();
      KXP.PORT = d.port;
      KXP.PORTDES = d.description;
      KXP.PORTORD = d.order;
      ROZODI.add();
      check("add " + d.port);
    }
  });
  ROZODI.clear();
  ROZODI.get(0);
}

}  // namespace kx::testing
