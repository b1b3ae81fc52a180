#pragma once
#include <vector>

#include "runtime/files/data_file.h"

namespace kx {

// From here on, the read snapshots of `files` end before every wait of the runtime for a key and
// before every hand-over of the terminal to a child program (the runtime's before-wait hook, run
// as the screen is shown): no row read before a wait is ever served after it, and another KX
// Shell never waits for this one while it waits for its user. The line of a file wait that is
// over goes at the same moment (file_waits.h), the daily check starts when it is due
// (daily_check.h), and the notices that are due come (file_notices.h). A second call replaces the first. The program
// calls it once as it starts, before the first key wait; the files must outlive the hook.
void endReadsAtEveryWait(std::vector<DataFile*> files);

}  // namespace kx
