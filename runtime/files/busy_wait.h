#pragma once
#include <functional>

// What a store does while someone else holds what it needs (a row another user has locked, a
// table whose keys another KX Shell rebuilds): it tries again and again, and asks between the
// tries whether to go on. The program installs the question (row 25 says what it waits for; the
// reject key gives up); with none installed, it waits on.
namespace kx {

// Answers whether to try once more, after `waitedMs` milliseconds of waiting for this operation.
using BusyWait = std::function<bool(long waitedMs)>;

void setBusyWait(BusyWait wait);
bool keepWaiting(long waitedMs);

}  // namespace kx
