/*
 * Builds two whole-record reads on a store's own calls: scan() on scanFields(), fillMemos() on one
 * get() a row.
 */
#include "runtime/files/record_store.h"

namespace kx {

FileStatus RecordStore::scan(int key, Direction direction, const KeyBound& from, int limit, std::vector<Row>& rows) {
  RowBatch batch;
  FileStatus status = scanFields(key, direction, from, limit, FieldSet::first(FieldSet::kMost), batch);
  rows.reserve(rows.size() + batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) rows.push_back(std::move(batch[i]));
  return status;
}

FileStatus RecordStore::fillMemos(std::vector<Row>& rows) {
  for (Row& row : rows) {
    std::optional<Row> whole;
    if (FileStatus s = get(row.position, true, whole); !s.ok()) return s;
    // A record no longer there gets an empty memo and is no failure.
    row.memo = whole ? std::move(whole->memo) : std::string();
  }
  return {};
}

}  // namespace kx
