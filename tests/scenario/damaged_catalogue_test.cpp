// A catalogue damaged on disk: a bit flipped in a page of a key or of a table, the file cut short,
// pages zeroed or swapped. What KX Shell shows of it is what was written, or it says that the file
// is damaged, with the file's name: nothing read of a damaged part is ever shown as data.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/terminal/text.h"
#include "runtime/ui/procedures.h"
#include "tests/scenario/report_records.h"
#include "tests/testing/catalogue.h"
#include "tests/testing/scenario.h"
#include "tests/testing/sql.h"

namespace kx::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPage = 4096;

std::string bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& file, const std::string& content) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// "Report 0001 ..." numbered 1 ... n: long enough that each key takes a few pages.
std::string descriptionOf(int i) {
  std::string n = std::to_string(i);
  return "Report " + std::string(4 - n.size(), '0') + n + " of the monthly figures";
}

// The pages of a table or index of `file`, as SQLite numbers them (from 1).
std::vector<std::size_t> pagesOf(const std::string& file, const std::string& name) {
  Sql sql(file);
  std::vector<std::size_t> out;
  const std::string list = sql.one("SELECT group_concat(pageno) FROM dbstat WHERE name = '" + name + "'");
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    out.push_back(std::stoul(list.substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

class DamagedCatalogue : public Scenario {
 protected:
  // A catalogue of `n` reports, some with instructions of a page or more; its bytes.
  std::string catalogue(int n) {
    openReports();
    inOneTransaction(REPORTS, [&] {
      for (int i = 1; i <= n; ++i) {
        std::string memo;
        for (int line = 0; line < (i * 7) % 40; ++line) memo += "Line " + std::to_string(line) + " of the notes\n";
        addReport({descriptionOf(i), i, "/r/", "R.DEF", "/d/", "D.DEF", memo});
      }
    });
    REPORTS.close();
    return bytes("REPORTS.DAT");
  }
  // The list of report definitions, as the menu opens it, and whatever keys follow.
  void onTheMenuTheDefinitions() {
    registerProcedure("RAZ_MENU", [] { call("SHO_REPORTS2"); });
  }
  void closeFiles() {
    REPORTS.close();
    ROZODI.close();
  }

  const std::string reports = padTo("REPORTS.DAT", 64);
};

TEST_F(DamagedCatalogue, AKeyAtOddsWithItsRecordStopsTheReadAndIsRebuiltAtTheNextStart) {
  // One bit of one description in the key's page: the key now says "\xD2eport 0002 ...", which a
  // list would show as "?eport 0002", while the record holds "Report 0002".
  std::string damaged = catalogue(200);
  const std::vector<std::size_t> key = pagesOf("REPORTS.DAT", "BY_DESCR");
  std::size_t at = std::string::npos;
  for (std::size_t page : key) {
    const std::size_t found = damaged.substr((page - 1) * kPage, kPage).find(descriptionOf(2));
    if (found != std::string::npos) at = (page - 1) * kPage + found;
  }
  ASSERT_NE(at, std::string::npos);
  damaged[at] = char(damaged[at] ^ 0x80);
  writeBytes("REPORTS.DAT", damaged);

  onTheMenuTheDefinitions();
  EXPECT_EQ(haltOf("REZUZUR"), "Cannot Read " + reports +
                                   " - Error: Key BY_DESCR does not match its records - the keys are rebuilt at the "
                                   "next start");
  for (int r = 8; r <= 20; ++r) EXPECT_EQ(text(r, 12, 1), " ") << "a row was shown at row " << r;
  closeFiles();

  press(kEsc);
  ASSERT_TRUE(run("REZUZUR"));
  EXPECT_TRUE(shown(25, 1, centre("REBUILDING KEY FILES FOR REPORTS.DAT", 80)));
  EXPECT_TRUE(shown(9, 12, descriptionOf(2)));
  closeFiles();
  EXPECT_EQ(Sql("REPORTS.DAT").one("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace kx::testing
