#pragma once
#include "sending/runner_arguments.h"
#include "sending/send_report.h"

namespace kx {

// Runs the report in the record buffer of REPORTS on GLO.DEVICE: the launch screen, the runner
// `vopl` with the arguments as stored (storedArguments), the send's entry in the log before and
// after, and both data files opened again afterwards, however it went. A send whose arguments
// cannot be given as stored is refused with a notice that says why; a log that cannot be written
// is told in a notice after the run.
void PRINT_RPT();

// How the next PRINT_RPT is started; after each send it is F4 again. A batch sets Batch.
void nextSendVia(Via via);
// How the last PRINT_RPT went.
const SendOutcome& lastSend();

}  // namespace kx
