#pragma once
#include "runtime/files/data_file.h"

namespace kx {

// Ends the file's read snapshot before every wait of the runtime for a key and before every
// hand-over of the terminal to a child program (the runtime's before-wait hook, run as the screen
// is shown): no row read before a wait is ever served after it, and another KX Shell never waits
// for this one while it waits for its user. The line of a file wait that is over goes at the same
// moment (file_waits.h). Called once beside the file's definition; returns
// true, for the static that calls it.
bool endReadsAtEveryWait(DataFile& file);

}  // namespace kx
