#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// A store's check of everything it holds (every page, every key against its records), too long
// to wait for at start-up on a large catalogue (SQLite's integrity_check takes seconds at a
// million reports). It runs on a thread of its own beside the program's work, on a connection of
// its own, never waits for anyone for long and holds nothing while it reads, and keeps with the
// store when it last found it whole, so that it need not run again for a while.
class FullCheck {
 public:
  struct Outcome {
    enum class Kind {
      Whole,    // nothing wrong; the time is kept with the store
      Damaged,  // `problems` says what
      Recent,   // found whole less than `within` seconds ago: not checked again
      NotDone,  // could not run to its end (`problems[0]` says why): to be tried another time
    };
    Kind kind = Kind::NotDone;
    std::vector<std::string> problems;
    // Damaged in its keys alone, which a rebuild makes whole from the records: the store is
    // marked, so that its next open rebuilds them (RecordStore::markKeysDamaged).
    bool keysOnly = false;
    bool keysMarked = false;
  };

  virtual ~FullCheck() = default;
  // Checks the store on the calling thread, unless it was found whole less than `within`
  // seconds before `now` (seconds since the epoch).
  virtual Outcome run(std::int64_t now, std::int64_t within) = 0;
  // From any thread: makes a run() under way end soon, NotDone.
  virtual void stop() = 0;
};

}  // namespace kx
