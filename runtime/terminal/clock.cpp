/*
 * Reads the steady clock in milliseconds and drops the last digit: 1239 gives 123.
 */
#include "runtime/terminal/clock.h"

#include <chrono>

namespace kx {

long SystemClock::hundredths() const {
  using namespace std::chrono;
  return static_cast<long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() / 10);
}

}  // namespace kx
