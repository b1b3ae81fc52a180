/*
 * Turns a send into one row of SENDLOG, written in two steps. begin() adds the row with the facts
 * and no ending and keeps it, as the store gave it back, in entry_; complete() takes that row,
 * fills in how the run ended and writes it back at the same position. Both go through ready()
 * first, and both leave the reason for a failure in why_.
 */
#include "sending/send_log.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "data/sendlog.h"

namespace kx {

namespace {

using namespace sendlog_field;

// At most `most` bytes, never in the middle of a UTF-8 character.
std::string cut(std::string s, std::size_t most) {
  if (s.size() <= most) return s;
  // s[n] is the first byte to go. While it is a continuation byte the cut would split a character,
  // so n steps back to the lead byte: "aé" (3 bytes) cut to 2 starts at 0xA9, steps back to 0xC3
  // and leaves "a".
  std::size_t n = most;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

}  // namespace

const char* viaName(Via via) {
  switch (via) {
    case Via::F4: return "F4";
    case Via::Batch: return "batch";
    case Via::Kxsend: return "kxsend";
  }
  return "F4";
}

Sender Sender::ofThisProcess() {
  Sender s;
  // The real user: who logged in, whatever the environment says.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) s.who = pw->pw_name;
  // A user id without a passwd entry still gets a name in the log, such as "uid 1001".
  if (s.who.empty()) s.who = "uid " + std::to_string(getuid());
  // The array is zeroed and gethostname is told of one byte less, so the name ends in a zero even
  // when it fills the space.
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) == 0) s.host = host;
  if (const char* tty = ttyname(STDIN_FILENO)) s.terminal = tty;
  return s;
}

SendLog::SendLog(StorePlace place) : place_(std::move(place)) {}
SendLog::~SendLog() = default;

bool SendLog::ready() {
  if (store_ && store_->isOpen() && store_->sameAsOpened()) return true;
  if (store_) store_->close();
  store_ = std::move(makeStores(place_, {SENDLOG.decl()}).front());
  FileStatus s = store_->open();
  // The status of create() replaces that of open(), so the next test looks at whichever came last.
  if (s.code == kFileNotFound) s = store_->create();
  if (s.code == kKeysDamaged) s = store_->buildKeys();
  if (s.ok()) return true;
  why_ = s.text;
  store_->close();
  return false;
}

bool SendLog::begin(const SendFacts& f, const Sender& sender) {
  entry_.reset();
  why_.clear();
  if (!ready()) return false;
  const FileDecl& decl = SENDLOG.decl();
  RecordWrite w;
  // Each field first gets an empty value of its declared type, so those not set below, the ending
  // among them, are stored as "" or 0.
  w.fields.resize(kSendlogFields);
  for (int i = 0; i < kSendlogFields; ++i)
    w.fields[i] = decl.fields[i].type == FieldType::Text   ? Value::ofText("")
                  : decl.fields[i].type == FieldType::Real ? Value::ofReal(0)
                                                           : Value::ofInteger(0);
  auto text = [&](int field, const std::string& v) {
    // Names from the system are cut to their column; what the runner got is kept whole.
    const bool whole = field == kReportArg || field == kDataArg || field == kDeviceArg || field == kDescr;
    w.fields[field] = Value::ofText(whole ? v : cut(v, std::size_t(decl.fields[field].width)));
  };
  w.fields[kNewest] = Value::ofInteger(kNewestHighest);
  text(kWho, sender.who);
  text(kHost, sender.host);
  text(kTerminal, sender.terminal);
  text(kVia, viaName(f.via));
  w.fields[kReport] = Value::ofInteger(f.report);
  text(kDescr, f.descr);
  w.fields[kRptin] = Value::ofInteger(f.rptin);
  text(kPort, f.port);
  text(kPortdes, f.portdes);
  // The index is added to kReportArg, so the three argument fields must stay next to each other
  // and in the order of args. With fewer arguments the rest stay "".
  for (std::size_t i = 0; i < 3 && i < f.args.size(); ++i) text(kReportArg + int(i), f.args[i]);
  Row added;
  if (FileStatus s = store_->add(w, added); !s.ok()) {
    why_ = s.text;
    return false;
  }
  entry_ = std::move(added);
  return true;
}

bool SendLog::complete(const ChildEnding& e, const std::string& why) {
  if (!entry_) {
    if (why_.empty()) why_ = "no entry was begun";
    return false;
  }
  why_.clear();
  // Taken out before the write is tried: an entry is completed at most once, and a second call
  // finds none.
  Row row = std::move(*entry_);
  entry_.reset();
  const char* ending = kEndedExit;
  std::string detail = why;
  switch (e.kind) {
    case ChildEnding::NotStarted:
      ending = kEndedNotStarted;
      if (detail.empty()) detail = std::strerror(e.number);
      break;
    case ChildEnding::Exited: break;
    case ChildEnding::Signalled:
      ending = kEndedSignal;
      if (const char* name = strsignal(e.number); name && detail.empty()) detail = name;
      break;
    case ChildEnding::Stopped: ending = kEndedStopped; break;
  }
  row.fields[kEnding] = Value::ofText(ending);
  // For a run that did not start the number is an errno, not a status, so the code stays 0 and the
  // text goes into the reason.
  row.fields[kCode] = Value::ofInteger(e.kind == ChildEnding::NotStarted ? 0 : e.number);
  row.fields[kWhy] = Value::ofText(cut(detail, 60));
  if (!ready()) return false;
  if (FileStatus s = store_->change(row.position, {row.fields, std::nullopt}, nullptr); !s.ok()) {
    why_ = s.text;
    return false;
  }
  return true;
}

}  // namespace kx
