#pragma once

namespace kx {

// The device list: the devices of ROZODI in KXP.BY_PORT order, one description a row. Called by
// DIRECT in lookup mode (GLO.ACTION 4) with the device to open on in the record buffer. Enter
// picks the highlighted device: GLO.ACTION 0 and its record in the buffer of ROZODI. Leaving any
// other way picks nothing and leaves GLO.ACTION at 4. Writes nothing to ROZODI.
void SHO_PORT();

}  // namespace kx
