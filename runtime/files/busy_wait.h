#pragma once
#include <array>
#include <functional>
#include <string>

// What a store does while someone else holds what it needs (a file another program has locked, a
// row another user has locked, a table whose keys another KX Shell rebuilds): it tries again and
// again, and asks between the tries whether to go on. The program installs the question (row 25
// says what it waits for; the reject key gives up); with none installed, a server is waited for on
// and a file for 2 s.
namespace kx {

// The first waits between tries, in milliseconds, before the steady steps: another KX Shell's save
// holds a file for a few of them, and what meets one goes on as soon as it is over.
inline constexpr std::array<long, 3> kFirstBusyTriesMs = {1, 2, 5};

// Answers whether to try once more, after `waitedMs` milliseconds of waiting for the data file
// `file` ("REPORTS.DAT") in this operation. The question is the program's wait between two tries:
// a store whose tries take no time of their own (the files) tries again as soon as it answers. It
// may throw (the program is told to stop while it waits).
using BusyWait = std::function<bool(const std::string& file, long waitedMs)>;

void setBusyWait(BusyWait wait);
bool busyWaitSet();
bool keepWaiting(const std::string& file, long waitedMs);

// What a store does while its server does not answer (the connection lost and not yet made again):
// it tries again and again, and asks between the tries whether to go on, as for a busy file, with
// how long it has tried (`waitedMs`). The program installs the question (row 25 says the server is
// not answering; the reject key gives up, and the step that needed the server fails with the
// words of why the connection went); with none installed, it tries for kServerWaitMs.
inline constexpr long kServerWaitMs = 30000;
using ServerWait = std::function<bool(const std::string& file, long waitedMs)>;
void setServerWait(ServerWait wait);
bool keepWaitingForServer(const std::string& file, long waitedMs);

// The same, asked from code that must not be thrown through (SQLite's busy handler): what the
// question throws is kept and the answer is no, and throwWhatTheWaitThrew() throws it again once
// the store's call is over. The file service calls that after every operation.
bool keepWaitingCaught(const std::string& file, long waitedMs) noexcept;
void throwWhatTheWaitThrew();

}  // namespace kx
