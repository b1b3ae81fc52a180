#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/files/record_store.h"
#include "runtime/files/store_place.h"

// A catalogue as kxdata works on it: REPORTS.DAT (with its instructions) and ROZODI.DAT at one
// place, as stores, with its send log SENDLOG.DAT where a command covers it too, and what each of
// kxdata's commands does with one alike.
namespace kx::data_tool {

struct Catalogue {
  // The log is the third file, where there is one: made with the first send, so a catalogue
  // without it is whole.
  static constexpr std::size_t kLogFile = 2;

  explicit Catalogue(StorePlace where, bool withLog = false);
  StorePlace place;
  std::vector<FileDecl> files;
  std::vector<std::unique_ptr<RecordStore>> stores;

  // The place for messages: a directory, or a database by host, port and name.
  std::string shown() const { return place.shown(); }
  bool isLog(std::size_t i) const { return i == kLogFile; }
  // Opens every file to be read: which of them are there. Throws a Failure for a file that cannot
  // be read, or when none but the log is there.
  std::vector<bool> openToRead();
  // Opens every file to be written, made where missing and its keys rebuilt where damaged; throws a
  // Failure unless every one of them is empty.
  void openEmptyToWrite();
};

// The key of a walk that reads in position order instead (RecordStore::readsInPositionOrder).
constexpr int kInPositionOrder = -1;

// Every row of `key` in key order, in batches, with every field and its memo (or with `fields`
// alone); stops at the first failure, which it throws as a Failure naming `what`.
void walk(RecordStore& store, const FileDecl& decl, int key, const std::function<void(Row&)>& each,
          const std::string& what);
// As walk(), but the rows are read on a thread of their own, a few batches ahead of `each`, so
// that reading one store and writing another go on at once. Nothing else may use `store` until it
// returns; a failure of either side stops both.
void walkAhead(RecordStore& store, const FileDecl& decl, int key, const std::function<void(Row&)>& each,
               const std::string& what);
void walkFields(RecordStore& store, const FileDecl& decl, int key, FieldSet fields,
                const std::function<void(const Row&)>& each, const std::string& what);
// How many records a file holds, by a walk of its first key that reads no fields.
long countRecords(RecordStore& store, const FileDecl& decl, const std::string& what);

// The writes to every store of a catalogue as one transaction (one for each file in a directory):
// begun when made; commit() keeps them, the last file first, and anything else undoes them.
class AllWrites {
 public:
  explicit AllWrites(Catalogue& c);
  ~AllWrites();
  AllWrites(const AllWrites&) = delete;
  AllWrites& operator=(const AllWrites&) = delete;
  void commit();

 private:
  Catalogue& c_;
  std::size_t begun_ = 0;
};

}  // namespace kx::data_tool
