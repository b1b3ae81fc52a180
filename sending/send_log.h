#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/files/record_store.h"
#include "runtime/files/store_place.h"
#include "runtime/process/child.h"

// Writing the send log: one entry a send, added in a short transaction of its own before the
// runner starts and completed in another after it has ended. The log is a store of its own (its
// own file, or its own connection to the server), so that no entry is ever written inside a
// transaction of the catalogue.
namespace kx {

// How a send was started, as the log says it.
enum class Via { F4, Batch, Kxsend };
const char* viaName(Via via);  // "F4", "batch", "kxsend"

// What an entry says of a send before it runs. Text is UTF-8, as stored.
struct SendFacts {
  Via via = Via::F4;
  std::int32_t report = 0;  // the report's record position
  std::string descr;
  std::int32_t rptin = 0;
  std::string port, portdes;
  std::vector<std::string> args;  // the runner's three arguments, as it gets them
};

// Who sends, from the system: the login name of the real user (getpwuid, never $USER or
// $LOGNAME, which anyone can set), the host name, the terminal of standard input ("" for none).
struct Sender {
  std::string who, host, terminal;
  static Sender ofThisProcess();
};

class SendLog {
 public:
  // The log at `place`: SENDLOG.DAT among the files of a directory, kxshell.sendlog on a server.
  // Nothing is opened until the first entry.
  explicit SendLog(StorePlace place);
  ~SendLog();
  SendLog(const SendLog&) = delete;
  SendLog& operator=(const SendLog&) = delete;

  const StorePlace& place() const { return place_; }

  // Writes the entry of a send that is about to run: its facts, the sender, no ending yet; the
  // store gives its time and its place in the order. The log is made when it is missing and its
  // keys rebuilt when they are damaged. False when it could not be written (disk full, no
  // permission, a file held too long), with why() saying so; nothing else is touched.
  bool begin(const SendFacts& facts, const Sender& sender);
  // Completes the entry begun last with how the run ended; the store gives the time. False, with
  // why(), when it could not be written, or when no entry was begun.
  bool complete(const ChildEnding& ending, const std::string& why = "");
  // What kept the last begin() or complete() from writing, for a notice: "" when it wrote.
  const std::string& why() const { return why_; }

 private:
  bool ready();

  StorePlace place_;
  std::unique_ptr<RecordStore> store_;
  std::optional<Row> entry_;  // the entry begun last, as stored
  std::string why_;
};

}  // namespace kx
