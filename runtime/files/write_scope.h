#pragma once
#include <optional>

#include "runtime/files/file_status.h"

namespace kx {

// The writes between beginWrites() and endWrites() as one transaction (RecordStore), of one store
// or of every store that shares one connection, each of which begins and ends its own part: the
// first write that fails spoils it, every write after that fails the same way, and the end
// undoes them all. It keeps the state; the store begins and ends the transaction itself.
class WriteScope {
 public:
  static FileStatus begunAlready() { return FileStatus::failure(kFileError, "Writes begun already"); }
  static FileStatus noneBegun() { return FileStatus::failure(kFileError, "No writes begun"); }

  // Whether a part is begun and not yet ended.
  bool open() const { return parts_ > 0; }
  // One more part begins. True when it is the first, whose store begins the transaction.
  bool enter() {
    if (parts_++ > 0) return false;
    spoiled_.reset();
    return true;
  }
  // The failure that spoiled the scope, if one did.
  const std::optional<FileStatus>& spoiled() const { return spoiled_; }
  // A failure inside the scope spoils it, unless one did already.
  void spoil(const FileStatus& status) {
    if (open() && !status.ok() && !spoiled_) spoiled_ = status;
  }
  // A write inside the scope: refused as the failure that spoiled it, else done, and its own
  // failure spoils it.
  template <class Body>
  FileStatus write(Body&& body) {
    if (spoiled_) return *spoiled_;
    FileStatus status = body();
    spoil(status);
    return status;
  }

  // How one part ends. `last`: the transaction ends with it, committed when `commit`, else rolled
  // back; `status` is what the part's endWrites answers (a COMMIT that fails aside).
  struct Ending {
    bool last = false;
    bool commit = false;
    FileStatus status;
  };
  // One part ends, kept (`commit`) or undone. An undone part spoils the scope for the others.
  // REQUIRES: open().
  Ending leave(bool commit) {
    if (!commit) spoil(FileStatus::failure(kFileError, "Writes undone"));
    if (--parts_ > 0) return {false, false, commit && spoiled_ ? *spoiled_ : FileStatus{}};
    std::optional<FileStatus> spoiled = std::move(spoiled_);
    spoiled_.reset();
    if (spoiled) return {true, false, commit ? *spoiled : FileStatus{}};
    return {true, true, {}};
  }
  // No part begun: the connection that held the transaction is gone.
  void reset() {
    parts_ = 0;
    spoiled_.reset();
  }

 private:
  int parts_ = 0;
  std::optional<FileStatus> spoiled_;
};

}  // namespace kx
