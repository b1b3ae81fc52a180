#include "data/read_snapshots.h"

#include <vector>

#include "data/file_waits.h"
#include "runtime/ui/runtime.h"

namespace kx {

bool endReadsAtEveryWait(DataFile& file) {
  // Built on first use: the files are defined, and call this, while the program starts.
  static std::vector<DataFile*> files;
  files.push_back(&file);
  setBeforeWait([] {
    for (DataFile* f : files) f->endReadSnapshot();
    endFileWaitLine();
  });
  return true;
}

}  // namespace kx
