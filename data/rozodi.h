#pragma once
#include "runtime/files/data_file.h"
#include "runtime/terminal/text.h"

namespace kx {

// The output devices ROZODI.DAT. KX Shell only reads it; kxdevices (or any SQLite tool) fills it.
struct RozodiRecord {
  Text<14> PORT;         // given to the runner after "O="
  Text<15> PORTDES;      // what the device list and the send-reports list show
  double PORTORD = 0.0;  // the device's place in the device list

  static constexpr KeyId BY_PORT{0};   // PORTORD, then PORT: the device list's order
  static constexpr KeyId BY_PORTU{1};  // PORTORD alone: kept up to date, read by nobody
};

extern RozodiRecord KXP;  // the record buffer of ROZODI
extern DataFile ROZODI;

}  // namespace kx
