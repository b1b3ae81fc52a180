#pragma once
#include <cstdint>
#include <limits>

#include "runtime/files/data_file.h"
#include "runtime/terminal/text.h"

namespace kx {

// The send log SENDLOG.DAT: one entry a send, written before the runner starts and completed when
// it has ended, so that a send that never came back shows as not finished. A file of its own
// beside the catalogue: writing it never holds REPORTS.DAT. Field names and widths are those of
// the stored log (docs/data-files.md): do not change them.
struct SendlogRecord {
  std::int32_t NEWEST = 0;  // given by the log: one below the entry before, so the newest sorts first
  double STARTED = 0;       // when the send began, by the store's clock: seconds since 1970 UTC
  double ENDED = 0;         // when the runner had ended, the same way; 0 while not finished
  Text<32> WHO;             // the login name of the real user, from the system
  Text<64> HOST;            // the host name
  Text<32> TERMINAL;        // the terminal of standard input; blank when none
  Text<6> VIA;              // how it was started: "F4", "batch" or "kxsend"
  std::int32_t REPORT = 0;  // the report's record position in REPORTS
  Text<50> DESCR;           // the report's description, as it was when sent
  std::int32_t RPTIN = 0;   // its instruction number
  Text<14> PORT;            // the device
  Text<15> PORTDES;         // its description
  Text<67> REPORT_ARG;      // the runner's three arguments, as it got them
  Text<67> DATA_ARG;
  Text<16> DEVICE_ARG;
  Text<11> ENDING;        // kEndedExit ...; blank while not finished
  std::int32_t CODE = 0;  // the exit status, or the signal
  Text<60> WHY;           // why it did not start; the signal's name

  static constexpr KeyId NEWEST_KEY{0};     // newest first: "Sent Reports", kxdata log
  static constexpr KeyId BY_REPORT{1};      // description, then newest first: the locator
  static constexpr KeyId BY_WHO{2};         // one user's sends, newest first
  static constexpr KeyId BY_WHO_REPORT{3};  // one user's, by description: the locator there
};

// The fields of an entry by their place in the declaration, for the programs that read and write
// the log's rows without its record buffer (the log's writer, kxdata log).
namespace sendlog_field {
enum : int {
  kNewest,
  kStarted,
  kEnded,
  kWho,
  kHost,
  kTerminal,
  kVia,
  kReport,
  kDescr,
  kRptin,
  kPort,
  kPortdes,
  kReportArg,
  kDataArg,
  kDeviceArg,
  kEnding,
  kCode,
  kWhy,
  kSendlogFields
};
}  // namespace sendlog_field

// How a send ended, in ENDING.
inline constexpr const char* kEndedExit = "exit";               // CODE the exit status
inline constexpr const char* kEndedSignal = "signal";           // CODE the signal
inline constexpr const char* kEndedStopped = "stopped";         // it stopped itself and was ended
inline constexpr const char* kEndedNotStarted = "not started";  // WHY says why

// NEWEST counts down from -1.
inline constexpr std::int32_t kNewestHighest = -1;
inline constexpr std::int32_t kNewestLowest = std::numeric_limits<std::int32_t>::min() + 1;

// A time of the log (STARTED, ENDED: seconds since 1970 UTC) as a calendar date and a time of day,
// `offset` seconds east of UTC. For the screens and kxdata log, which show many a second.
struct LogTime {
  int year, month, day, hour, minute, second, millisecond;
};
LogTime logTime(double seconds, std::int64_t offset = 0);

extern SendlogRecord LOG;  // the record buffer of SENDLOG
extern DataFile SENDLOG;

// The declaration of SENDLOG with its fields in `r`.
Declaration sendlogDeclaration(SendlogRecord& r);

}  // namespace kx
