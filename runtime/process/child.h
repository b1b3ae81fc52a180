#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Running another program as a child and waiting for it, without a screen: kxshell's command
// service hands the terminal over around it, kxsend leaves the program its standard streams.
namespace kx {

// What the programs run get of the environment other than this program has it: each name with
// its value, or none to leave it out (a secret the program must not hand on). Set once, as the
// program starts.
void setRunnerEnvironment(std::vector<std::pair<std::string, std::optional<std::string>>> changes);

// How a child ended.
struct ChildEnding {
  enum Kind {
    NotStarted,  // number: the errno that kept it from starting (not found, not executable ...)
    Exited,      // number: its exit status
    Signalled,   // number: the signal that ended it
    Stopped,     // number: the signal that stopped it; it has not ended
  } kind = NotStarted;
  int number = 0;
  // Ctrl+C or Ctrl+\ was pressed at the terminal while it ran (they went to the child).
  bool interrupted = false;

  bool succeeded() const { return kind == Exited && number == 0; }
};

// A started child, until it has ended.
class Child {
 public:
  // Starts argv[0], found through PATH, with exactly `argv` (UTF-8, as they are): execvp, no
  // shell and no splitting. The child starts from the default signal handling and an empty signal
  // mask. While it runs this program ignores Ctrl+C and Ctrl+\ at the terminal (they are for the
  // child) and notes that they came. An argument that holds a NUL byte cannot be passed: it is
  // refused before anything starts (EINVAL).
  explicit Child(std::vector<std::string> argv);
  // A child that has not been waited for to its end is killed and reaped.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits until it ends or stops; waits are tried again after a signal. NotStarted when it never
  // started, with the errno.
  ChildEnding wait();
  // Ends a stopped child: asked to end (SIGTERM, then SIGCONT), killed after `graceMs`, reaped.
  void endStopped(int graceMs);

 private:
  struct Signals;  // how Ctrl+C and Ctrl+\ were handled before, back when the child has ended
  std::unique_ptr<Signals> signals_;
  int pid_ = 0;
  int error_ = 0;
  bool reaped_ = false;
};

// How it ended, in words: "vopl ended with status 2", "vopl ended by signal 9 (Killed)", "vopl
// stopped", "Cannot run vopl: No such file or directory". `program` is UTF-8.
std::string describeEnding(const std::string& program, const ChildEnding& ending);

}  // namespace kx
