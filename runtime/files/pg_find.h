#pragma once
#include <string>

#include "runtime/files/keyset_sql.h"

// Find anywhere on the server (FileDecl::find), as SQL: the keyset batches of the find's key over
// the records that hold a text, capitals and small letters alike as find_text.h folds them.
namespace kx {

// The text (folded, UTF-8) as the pattern the batches take: anywhere in the text, LIKE's own
// characters taken as they are.
std::string pgFindPattern(const std::string& folded);

// Every batch of the find's key on the fields in `select` ("SELECT r.position, r.descr ...", no
// FROM), over the records whose find fields or memo hold the pattern: the parameter after the
// batch's own (see BatchChoice), whichever batch it is.
KeysetSql pgFindBatches(const SqlDialect& dialect, const std::string& memoTable, const std::string& select);

}  // namespace kx
