#include "runtime/waits/daily_check.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "runtime/waits/file_notices.h"

namespace kx {

namespace {

constexpr std::int64_t kDay = 24 * 60 * 60;
// The check's thread yields to the program's own.
constexpr int kNice = 10;

struct Found {
  std::string file;
  FullCheck::Outcome outcome;
};

struct Daily {
  std::vector<DataFile*> files, besides;
  bool due = false;
  std::vector<std::unique_ptr<FullCheck>> checks;
  std::vector<std::string> names;
  std::thread thread;
  std::mutex m;
  std::vector<Found> found;  // by the thread, under m
  std::atomic<bool> over{false};
  bool told = false;

  ~Daily() { stop(); }
  void stop() {
    for (auto& c : checks) c->stop();
    if (thread.joinable()) thread.join();
    due = false;
  }
};

// The check of this run, if the program asked for one; its end (the program's) stops it.
std::unique_ptr<Daily>& daily() {
  static std::unique_ptr<Daily> d;
  return d;
}

// What to do depends on what was found: keys alone are rebuilt at the next start, anything else
// wants the backup.
std::string noticeOf(const Found& f) {
  const auto& p = f.outcome.problems;
  const std::string what = p.front() + (p.size() > 1 ? " (and " + std::to_string(p.size() - 1) + " more)" : "");
  if (f.outcome.keysMarked)
    return "The daily check found damaged keys in " + f.file + ": " + what +
           ". They are rebuilt the next time KX Shell starts; until then a list may stop with a message. "
           "Nothing saved is lost.";
  if (f.outcome.keysOnly)
    return "The daily check found damaged keys in " + f.file + ": " + what +
           ". The file cannot be marked for a rebuild: whoever keeps it can rebuild them with sqlite3 " + f.file +
           " REINDEX.";
  return "The daily check found " + f.file + " damaged: " + what +
         ". KX Shell goes on, and stops with a message where it reads a damaged part. Whoever keeps the catalogue "
         "should copy the file aside and put back its last backup; kxdata check tells what is wrong.";
}

}  // namespace

void checkDataFilesDaily(std::vector<DataFile*> opened, std::vector<DataFile*> besides) {
  daily() = std::make_unique<Daily>();
  daily()->files = std::move(opened);
  daily()->besides = std::move(besides);
  daily()->due = true;
}

void dailyCheckAtWait() {
  if (!daily()) return;
  Daily& d = *daily();
  if (d.due) {
    for (DataFile* f : d.files)
      if (!f->isOpen()) return;
    d.due = false;
    d.files.insert(d.files.end(), d.besides.begin(), d.besides.end());
    for (DataFile* f : d.files)
      if (auto check = f->fullCheck()) {
        d.checks.push_back(std::move(check));
        d.names.push_back(f->name());
      }
    const std::int64_t now = std::time(nullptr);
    d.thread = std::thread([&d, now] {
      // Behind the user's keys: on Linux a thread's nice value is its own.
      (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNice);
      for (std::size_t i = 0; i < d.checks.size(); ++i) {
        FullCheck::Outcome o = d.checks[i]->run(now, kDay);
        std::lock_guard<std::mutex> lock(d.m);
        d.found.push_back({d.names[i], std::move(o)});
      }
      d.over = true;
    });
  }
  if (d.over && !d.told) {
    d.told = true;
    std::lock_guard<std::mutex> lock(d.m);
    for (const Found& f : d.found)
      if (f.outcome.kind == FullCheck::Outcome::Kind::Damaged) noticeAtNextWait(noticeOf(f));
  }
}

void waitForDailyCheck() {
  if (daily() && daily()->thread.joinable()) daily()->thread.join();
}

void stopDailyCheck() { daily().reset(); }

}  // namespace kx
