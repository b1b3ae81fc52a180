#pragma once
#include <functional>
#include <string>
#include <vector>

#include "runtime/process/child.h"
#include "sending/send_log.h"

// One send, the same from F4, a batch and kxsend: the report in the record buffer of REPORTS to
// GLO.DEVICE (whose record is in the buffer of ROZODI), its arguments as stored, its log entry
// before and after the run. How the runner is run is the caller's: with the terminal handed over,
// or with the caller's standard streams.
namespace kx {

struct SendOutcome {
  ChildEnding ending;
  std::string refused;    // not empty: nothing ran, and this says why (storedArguments)
  bool logged = true;     // the entry was written before the run and completed after it
  std::string notLogged;  // why not, when it was not
};

using Runner = std::function<ChildEnding(const std::vector<std::string>& args)>;

// Builds the arguments, writes the log's entry (a refused send is logged as not started, with
// why), runs `run` with the arguments unless refused, and completes the entry. A log that cannot
// be written costs the send nothing: it runs all the same, and the outcome says it was not logged.
SendOutcome sendReport(Via via, SendLog& log, const Runner& run);

// A word or two of how it ended, for a summary: "ended with status 0", "ended by signal 9
// (Killed)", "stopped", "not sent: ...", "could not start: ...".
std::string endingInWords(const SendOutcome& outcome);

}  // namespace kx
