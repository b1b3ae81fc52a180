#pragma once

namespace kx {

// Time of day in hundredths of a second.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual long hundredths() const = 0;
};

// The machine's clock (monotonic, so a change of the wall clock cannot stall the typing pause).
class SystemClock : public Clock {
 public:
  long hundredths() const override;
};

// A clock that moves only when told: the tests' clock.
class FakeClock : public Clock {
 public:
  long hundredths() const override { return now_; }
  void advance(long hundredths) { now_ += hundredths; }

 private:
  long now_ = 360000;  // 01:00:00, an ordinary time of day
};

}  // namespace kx
