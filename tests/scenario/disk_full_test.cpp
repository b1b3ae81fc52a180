// A disk that fills up under the forms: the write that does not fit halts the program with its
// message, and the catalogue keeps every report written before it, whole. On a real filesystem of
// a MiB (a tmpfs, where the test may mount one; skipped where it may not).
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/globals.h"
#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/ui/halt.h"
#include "runtime/ui/procedures.h"
#include "tests/scenario/report_records.h"
#include "tests/testing/scenario.h"

namespace kx::testing {
namespace {

namespace fs = std::filesystem;

// A filesystem of `kib` KiB, mounted over a folder of the test's directory, that is the current
// directory for its life.
class SmallDisk {
 public:
  explicit SmallDisk(int kib) : path_(fs::current_path() / "disk"), previous_(fs::current_path()) {
    fs::create_directory(path_);
    std::string options = "size=" + std::to_string(kib) + "k";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (mounted_) fs::current_path(path_);
  }
  ~SmallDisk() {
    fs::current_path(previous_);
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

  // Takes all but `kib` KiB of what is free, with a file that giveBack() removes.
  void leaveFree(int kib) {
    struct statvfs st;
    ASSERT_EQ(::statvfs(".", &st), 0);
    long long free = (long long)st.f_bavail * st.f_frsize - kib * 1024LL;
    std::ofstream("filler" + std::to_string(fillers_++), std::ios::binary)
        << std::string(std::size_t(std::max(0LL, free)), 'f');
  }
  void giveBack() {
    while (fillers_ > 0) fs::remove("filler" + std::to_string(--fillers_));
  }

 private:
  fs::path path_, previous_;
  bool mounted_ = false;
  int fillers_ = 0;
};

std::string integrityCheck(const std::string& file) {
  sqlite3* db = nullptr;
  std::string out;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK)
    while (sqlite3_step(s) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

// A report whose instructions fill their 53 lines, so that each write takes a few pages.
StoredReport fullReport(int n) {
  StoredReport r{
      "Report " + std::to_string(n), n, "/srv/rpt/", "R" + std::to_string(n) + ".DEF", "/srv/db/", "SHOP.DEF", ""};
  for (int line = 0; line < kMemoLines; ++line) {
    if (line) r.instruct += '\n';
    r.instruct += std::string(kMemoCols, char('a' + (n + line) % 26));
  }
  return r;
}

class DiskFull : public Scenario {
 protected:
  DiskFull() {
    registerProcedure("RAZ_MENU", [] {});
  }

  // Runs the form in `mode` on the report in the record buffer and accepts it at once. The halt
  // message, or "" when it wrote.
  std::string accept(std::int16_t mode) {
    GLO.ACTION = mode;
    press(kAccept);
    return haltOf("UPD_REPORTS");
  }
  std::string add(const StoredReport& r) {
    putInBuffer(r);
    REPORTS.get(0);
    return accept(kActionAdd);
  }
};

TEST_F(DiskFull, TheWriteThatDoesNotFitHaltsAndEveryReportBeforeItIsKept) {
  // Room for the catalogue and its WAL journal, which a checkpoint cannot empty while the disk is
  // full.
  SmallDisk disk(1024);
  if (!disk.mounted()) GTEST_SKIP() << "no small filesystem can be mounted here (needs root)";
  ASSERT_TRUE(run("REZUZUR"));  // both files made on the small disk
  const StoredReport small{"A short one", 100, "/srv/rpt/", "S.DEF", "/srv/db/", "SHOP.DEF", ""};
  ASSERT_EQ(add(small), "");
  std::vector<StoredReport> written = {small};

  ASSERT_NO_FATAL_FAILURE(disk.leaveFree(128));
  std::string halt;
  for (int n = 1; n <= 50 && halt.empty(); ++n) {
    halt = add(fullReport(n));
    if (halt.empty()) written.push_back(fullReport(n));
  }
  EXPECT_EQ(halt, "Error: database or disk is full Adding to REPORTS");
  EXPECT_GT(written.size(), 1u) << "the disk was full before the first full report";
  EXPECT_EQ(integrityCheck("REPORTS.DAT"), "ok");

  // Not a byte left: changes go on as long as the journal has room for them (a WAL journal keeps
  // what it has), and the first that needs more halts too, and leaves its report as it was.
  ASSERT_NO_FATAL_FAILURE(disk.leaveFree(0));
  halt.clear();
  for (int n = 1; n <= 50 && halt.empty(); ++n) {
    REPORTS.get(1);
    StoredReport changed = written[0];
    changed.descr = "Changed " + std::to_string(n);
    changed.instruct = fullReport(99 + n).instruct;
    REP.DESCR = changed.descr;
    REP.INSTRUCT = changed.instruct;
    halt = accept(kActionChange);
    if (halt.empty()) written[0] = changed;
  }
  EXPECT_EQ(halt, "Error: database or disk is full Changing REPORTS");

  // The next start finds the catalogue whole, with every report that was written.
  REPORTS.close();
  ROZODI.close();
  EXPECT_EQ(integrityCheck("REPORTS.DAT"), "ok");
  ASSERT_TRUE(run("REZUZUR"));
  std::vector<StoredReport> inFile = reportsInFile();
  auto byNumber = [](const StoredReport& a, const StoredReport& b) { return a.rptin < b.rptin; };
  std::sort(written.begin(), written.end(), byNumber);
  std::sort(inFile.begin(), inFile.end(), byNumber);
  EXPECT_EQ(inFile, written);

  // With room again, the report that did not fit is added.
  disk.giveBack();
  EXPECT_EQ(add(fullReport(500)), "");
  EXPECT_EQ(reportsInFile().size(), written.size() + 1);
  REPORTS.close();
  ROZODI.close();
}

}  // namespace
}  // namespace kx::testing
