#include "runtime/files/busy_wait.h"

namespace kx {

namespace {
BusyWait gBusyWait;
}

void setBusyWait(BusyWait wait) { gBusyWait = std::move(wait); }

bool keepWaiting(long waitedMs) { return !gBusyWait || gBusyWait(waitedMs); }

}  // namespace kx
