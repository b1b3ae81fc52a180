#pragma once

namespace kx {

// The destination choice: a small panel showing GLO.DEVICE that opens the device list at once.
// After a choice GLO.DEVICE is the chosen KXP.PORT, GLO.ACTION 0 and the device's record stays in
// the buffer of ROZODI (the send-reports list shows its description). Without one (Esc, the reject
// key) nothing changes and the key code is still the key that ended the device list.
void DIRECT();

}  // namespace kx
