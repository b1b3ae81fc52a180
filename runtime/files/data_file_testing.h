#pragma once
#include <string>

#include "runtime/files/data_file.h"

// What tests and benchmarks may ask of a data file and procedures may not: counters, and an
// injected failure for the error paths.
namespace kx {

struct DataFileTesting {
  static long readCount(const DataFile& f);
  static long statementCount(const DataFile& f);
  static void failNextWrite(DataFile& f, int code, std::string text);
};

// Records delivered into the record buffer so far (read next, read previous, read by position or
// key value): a one-row move of a list reads 2, a page move 14.
inline long TEST_readCount(const DataFile& f) { return DataFileTesting::readCount(f); }
// Statements the file's store has run so far (see RecordStore::statements): on the server, its
// round trips.
inline long TEST_statementCount(const DataFile& f) { return DataFileTesting::statementCount(f); }
// The next add, change or remove fails with this code and text and writes nothing.
inline void TEST_failNextWrite(DataFile& f, int code, std::string text) {
  DataFileTesting::failNextWrite(f, code, std::move(text));
}

}  // namespace kx
