#pragma once
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "runtime/terminal/curses_console.h"

namespace kx::testing {

// A pseudo-terminal, 80 x 25 unless told otherwise, with the real CursesConsole on its slave side:
// bytes as terminals send them go in at the master side, key codes come out of the console. What
// the console writes is read off the master side all along (a full pty would block the console)
// and kept.
class PtyTerminal {
 public:
  explicit PtyTerminal(const char* type, int rows = 25, int cols = 80, const CursesConsole::Options& options = {});
  ~PtyTerminal() { finish(); }
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  // Ends the console and waits until everything it wrote has been read.
  void finish();

  // The terminal goes away as a closed window takes it, with no SIGHUP to the program: every read
  // on the console's side fails from now on.
  bool hungUp() const { return master_ < 0; }
  void hangUp();

  void send(const std::string& bytes) const;
  // The new size, told to this process as the terminal tells its foreground process group.
  void resize(int rows, int cols) const;

  // The next key, or -1 when none comes within the wait (a second unless told), so that a lost key
  // fails instead of hanging.
  int nextKey(long hundredths = 100);
  // The signal of the Terminated that readKey() throws; nothing when it gives a key.
  std::optional<int> stopOfReadKey();

  std::string output();
  long bells();
  // Waits up to a second for the count of bells to reach `n`.
  long bellsReaching(long n);
  // Waits up to a second for the text to appear in the output (after `from`, a length of it).
  bool shows(const std::string& text, std::size_t from = 0);

  std::optional<CursesConsole> console;

 private:
  int master_ = -1, slave_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  std::thread drain_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::string output_;
};

}  // namespace kx::testing
