/*
 * Bundles the work due before a wait into one hook, ending snapshots first.
 */
#include "runtime/waits/read_snapshots.h"

#include <utility>

#include "runtime/ui/runtime.h"
#include "runtime/waits/daily_check.h"
#include "runtime/waits/file_notices.h"
#include "runtime/waits/file_waits.h"

namespace kx {

void endReadsAtEveryWait(std::vector<DataFile*> files) {
  // The vector moves into the closure because the hook outlives this call.
  setBeforeWait([files = std::move(files)] {
    for (DataFile* f : files) f->endReadSnapshot();
    endFileWaitLine();
    dailyCheckAtWait();
    showNoticesDue();
  });
}

}  // namespace kx
