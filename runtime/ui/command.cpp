#include "runtime/ui/command.h"

#include "runtime/terminal/cp437.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/text.h"
#include "runtime/ui/notice.h"
#include "runtime/ui/runtime.h"

namespace kx {

namespace {

constexpr Attr kStatusColour = 0x4F;  // bright white on red, as the notices
// A stopped child that has not ended this long after SIGTERM is killed.
constexpr int kEndGraceMs = 2000;

// The key that answered: Ctrl+C there counts as Ctrl+C during the run.
int askOverChild(const std::string& text) {
  return console().askOverChild(centre(utf8ToCp437(text), kScreenCols), kStatusColour);
}

}  // namespace

RunOutcome runProgram(const std::string& program, const std::vector<std::string>& args) {
  // The file system's names are UTF-8; the record's text is code page 437.
  std::vector<std::string> utf8;
  for (const std::string& a : args) utf8.push_back(cp437ToUtf8(a));
  const ChildEnding e = runProgramAsIs(cp437ToUtf8(program), utf8);
  switch (e.kind) {
    case ChildEnding::NotStarted: return RunOutcome::NotStarted;
    case ChildEnding::Stopped: return RunOutcome::Stopped;
    case ChildEnding::Exited:
    case ChildEnding::Signalled: break;
  }
  return e.succeeded() ? RunOutcome::Succeeded : RunOutcome::Failed;
}

ChildEnding runProgramAsIs(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());

  // The screen as it is now (the launch screen) stays in view under whatever the child writes.
  present();
  console().handOver();
  ChildEnding ending;
  {
    Child child(argv);
    ending = child.wait();
    if (ending.kind == ChildEnding::Stopped) {
      if (askOverChild(program + " stopped - press any key to end it") == kReject) ending.interrupted = true;
      child.endStopped(kEndGraceMs);
    } else if (ending.kind != ChildEnding::NotStarted && !ending.succeeded()) {
      // Its last words stay in view until the user has read them.
      if (askOverChild(describeEnding(program, ending) + " - press any key") == kReject) ending.interrupted = true;
    }
  }
  console().takeBack(screen());
  if (ending.kind == ChildEnding::NotStarted)
    showNotice(Notice{.lines = {utf8ToCp437(describeEnding(program, ending))}});
  return ending;
}

}  // namespace kx
