#pragma once
#include <ostream>
#include <string>

#include "runtime/files/store_place.h"

// A catalogue as text, for a spreadsheet or another program: every report with its instructions
// and every device, as CSV or as JSON, and read back from either into an empty catalogue.
//
// CSV: a header line FILE,POSITION, then each file's fields by name and its memo (DESCR ...
// INSTRUCT, PORT, PORTDES, PORTORD), then one line a record: FILE is REPORTS or ROZODI, and the
// columns of the other file stay empty. JSON: one object, {"catalogue": "KX Shell", "format": 1,
// "REPORTS": [...], "ROZODI": [...]}, each record an object of the same names on a line of its own.
// Records go in the order of each file's first key; values as stored (text in UTF-8, numbers as
// written back exactly), so that an export of an import of an export is the same bytes.
namespace kx::data_tool {

enum class TextForm { Csv, Json };

// Writes the catalogue at `from` on `out`; progress on `err` when it is a terminal. Returns 0, or
// throws a Failure.
int exportCatalogue(const StorePlace& from, TextForm form, std::ostream& out, std::ostream& err);

// Reads `file` (CSV or JSON, told by its first character) into the empty catalogue at `to`, all in
// one transaction. Every line is checked first: each bad one is told on `err` as
// "kxdata: FILE line N: what", and then nothing is written (status 1). A record without a
// POSITION gets one past the highest of its file.
int importCatalogue(const StorePlace& to, const std::string& file, std::ostream& out, std::ostream& err);

}  // namespace kx::data_tool
