#pragma once
#include <string>
#include <vector>

// What the benchmarks measure and how the table names it. Shared by the benchmarks, which write
// results under the ids, and by the table, which prints them in this order.
namespace kx::bench {

enum class Op { Down, Up, PageDown, PageUp, FirstPage, LastPage, Locate1, Locate10 };

struct OpInfo {
  Op op;
  const char* id;     // in the results file
  const char* label;  // in the table
};

inline const std::vector<OpInfo>& listOperations() {
  static const std::vector<OpInfo> ops = {
      {Op::Down, "down", "Down at the last row"},
      {Op::Up, "up", "Up at the first row"},
      {Op::PageDown, "pgdn", "PgDn"},
      {Op::PageUp, "pgup", "PgUp"},
      {Op::FirstPage, "first", "first page"},
      {Op::LastPage, "last", "last page"},
      {Op::Locate1, "locate1", "locator search, 1 character"},
      {Op::Locate10, "locate10", "locator search, 10 characters"},
  };
  return ops;
}

// The levels an operation is measured at.
inline constexpr const char* kLevelKx = "kx";            // the list engine, driven by keys
inline constexpr const char* kLevelService = "service";  // the same reads through the file service
inline constexpr const char* kLevelFloor = "floor";      // the least work of the store (floor.h)

// The catalogue sizes of a full run.
inline const std::vector<int>& catalogueSizes() {
  static const std::vector<int> sizes = {1000, 100000, 1000000};
  return sizes;
}

}  // namespace kx::bench
