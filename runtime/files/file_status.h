#pragma once
#include <string>

namespace kx {

// Error codes the procedures test for. Every store gives the same ones, so that a procedure never
// asks which store a file lives in.
inline constexpr int kNoError = 0;
inline constexpr int kFileNotFound = 2;     // no data file, or one of 0 bytes
inline constexpr int kRecordNotFound = 35;  // a read found no record
inline constexpr int kDuplicateKey = 40;    // a unique key refused an add or change
inline constexpr int kRecordChanged = 41;   // someone else changed the record since it was read
inline constexpr int kFileBusy = 42;        // another program holds the file, and the wait for it ended
inline constexpr int kReadOnly = 43;        // this account may read the file but not change it
inline constexpr int kKeysDamaged = 46;     // a declared key is missing or differs: rebuild
inline constexpr int kMemoMissing = 73;     // the memo table of the file is missing
inline constexpr int kFileError = 90;       // anything else; the text is the store's own

// The outcome of one operation of a store: a code, and a text that is blank only on success.
struct [[nodiscard]] FileStatus {
  int code = kNoError;
  std::string text;

  bool ok() const { return code == kNoError; }
  static FileStatus failure(int code, std::string text) {
    return {code, text.empty() ? std::string("Unknown error") : std::move(text)};
  }
  static FileStatus notFound(std::string text = "Record not found") {
    return failure(kRecordNotFound, std::move(text));
  }
};

}  // namespace kx
