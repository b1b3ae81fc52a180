/*
 * Keeps the program's two wait questions, and what a question threw until the store's call is
 * over.
 */
#include "runtime/files/busy_wait.h"

#include <exception>
#include <utility>

namespace kx {

namespace {
BusyWait gBusyWait;
ServerWait gServerWait;
std::exception_ptr gThrown;
}  // namespace

void setBusyWait(BusyWait wait) { gBusyWait = std::move(wait); }

bool busyWaitSet() { return static_cast<bool>(gBusyWait); }

// With no question installed the answer is yes, however large waitedMs is.
bool keepWaiting(const std::string& file, long waitedMs) { return !gBusyWait || gBusyWait(file, waitedMs); }

void setServerWait(ServerWait wait) { gServerWait = std::move(wait); }

bool keepWaitingForServer(const std::string& file, long waitedMs) {
  // With none installed, 29999 ms means another try and 30000 ms gives up.
  return gServerWait ? gServerWait(file, waitedMs) : waitedMs < kServerWaitMs;
}

bool keepWaitingCaught(const std::string& file, long waitedMs) noexcept {
  try {
    return keepWaiting(file, waitedMs);
  } catch (...) {
    gThrown = std::current_exception();
    return false;
  }
}

void throwWhatTheWaitThrew() {
  // Emptied before the throw, so the next operation does not throw it again.
  if (gThrown) std::rethrow_exception(std::exchange(gThrown, nullptr));
}

}  // namespace kx
