/*
 * Carries one send from the record buffers to its outcome: arguments and facts are gathered first,
 * then the entry is begun, the runner called or the refusal noted, and the entry completed. The
 * buffers of REPORTS and ROZODI must hold the right records on entry.
 */
#include "sending/send_report.h"

#include <cerrno>
#include <cstring>

#include "data/reports.h"
#include "data/rozodi.h"
#include "sending/runner_arguments.h"

namespace kx {

namespace {

std::string stored(DataFile& file, const FieldMember& member) { return file.textToWrite(member).value_or(""); }

}  // namespace

SendOutcome sendReport(Via via, SendLog& log, const Runner& run) {
  const StoredArguments args = storedArguments();
  SendFacts facts{.via = via,
                  .report = REPORTS.position(),
                  .descr = stored(REPORTS, REP.DESCR),
                  .rptin = REP.RPTIN,
                  .port = stored(ROZODI, KXP.PORT),
                  .portdes = stored(ROZODI, KXP.PORTDES),
                  .args = args.args};
  SendOutcome out;
  out.logged = log.begin(facts, Sender::ofThisProcess());
  if (!out.logged) out.notLogged = log.why();
  if (!args.refused.empty()) {
    out.refused = args.refused;
    // EINVAL only fills the number: complete() gets the refusal as its reason, and endingInWords
    // returns that text before it looks at the ending.
    out.ending = {ChildEnding::NotStarted, EINVAL, false};
    if (out.logged && !log.complete(out.ending, args.refused)) out.notLogged = log.why();
  } else {
    out.ending = run(args.args);
    if (out.logged && !log.complete(out.ending)) out.notLogged = log.why();
  }
  // A failure at either step leaves its text in notLogged, so an entry begun but not completed
  // counts as not logged.
  out.logged = out.notLogged.empty();
  return out;
}

std::string endingInWords(const SendOutcome& o) {
  if (!o.refused.empty()) return o.refused;
  const ChildEnding& e = o.ending;
  switch (e.kind) {
    case ChildEnding::NotStarted: return std::string("could not start: ") + std::strerror(e.number);
    case ChildEnding::Exited: return "ended with status " + std::to_string(e.number);
    case ChildEnding::Signalled: {
      const char* name = strsignal(e.number);
      return "ended by signal " + std::to_string(e.number) + (name ? std::string(" (") + name + ")" : "");
    }
    case ChildEnding::Stopped: return "stopped, and was ended";
  }
  return "";
}

}  // namespace kx
