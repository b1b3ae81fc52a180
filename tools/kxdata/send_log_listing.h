#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "runtime/files/store_place.h"

// kxdata log: the send log printed (a table for people, CSV or JSON for programs), or pruned.
namespace kx::data_tool {

// `args`: [FROM] and the options, in any order: --since DATE, --until DATE (sent at or after, and
// before), --user NAME, --device PORT (each exactly), --report TEXT (in the description, capitals
// and small letters alike), --csv or --json, or --prune-before DATE alone. DATE is YYYY-MM-DD or
// YYYY-MM-DD HH:MM[:SS], local time. FROM defaults to `otherwise`, the place the program's options and
// KX_DATABASE give. Reads the log in batches, newest first: memory stays flat however long it is.
// Returns 0, or throws tools::Failure; 2 for options it does not know, said on `err`.
int printLog(const std::vector<std::string>& args, const StorePlace& otherwise, std::ostream& out, std::ostream& err);

}  // namespace kx::data_tool
