#pragma once
// The list engine, run as a small list over REPORTS with a locator and a stand-in form. At every
// wait a hook notes what the list holds and shows, and how many records and statements it took.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lists/list_engine.h"
#include "tests/testing/catalogue.h"
#include "tests/testing/scenario.h"

namespace kx::testing {

// The list's window is 74 columns centred: window column c is screen column c + 3. The list area
// is window rows 8 to 20, columns 8 to 65; the description stands at column 9, the number at 60.
inline constexpr int kPageRows = 13;
inline constexpr int kFirstRow = 8;    // screen row of list row 1
inline constexpr int kNumberCol = 63;  // screen column of the number
inline constexpr int kLocatorCol = 20;

// What the list showed at one wait.
struct Turn {
  long reads;
  long statements;  // run by the file's store so far
  int count;
  int bar;
  std::vector<int> rows;  // instruction numbers, row 1 first, up to the first blank row
  std::string locator;
  long time;  // the time of day, in hundredths
};

struct FormCall {
  int action;
  std::int32_t number;
  std::int32_t position;  // the file's current record when the form was called
  std::string description;
};

// The instruction numbers the list area of `s` shows, row 1 first, up to the first blank row.
std::vector<int> listed(const Screen& s);

inline std::vector<int> times(int key, int n) { return std::vector<int>(n, key); }
inline std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ListEngineTest : public Scenario {
 protected:
  ListEngineTest();

  // REPORTS.DAT made with sampleReports(n).
  void fill(int n);
  // Instruction numbers of `count` records in key order from index `first`.
  std::vector<int> slice(int first, int count) const {
    return std::vector<int>(order.begin() + first, order.begin() + first + count);
  }
  int indexOf(int number) const;
  std::int32_t positionOf(int number) const;
  // Index in key order of the first record whose description is at or after `text`.
  int firstAtOrAfter(const std::string& text) const;
  void keys(const std::vector<int>& ks) {
    for (int k : ks) press(k);
  }
  // Records read by the action after each wait on the list field (the waits of fields 1 and 2
  // come first and read nothing).
  std::vector<long> readsPerAction() const;
  // The same in statements of the file's store.
  std::vector<long> statementsPerAction() const;
  // Moves of every kind, and a search typed in six characters that makes one statement after the
  // last of them: each key is one statement, a batch from the anchor, as many rows as it needs.
  void expectOneStatementAKey();
  // Another program deletes a record once the list waits for its first key.
  void removeWhenTheListWaits(int number);
  const Turn& last() const { return turns.back(); }
  const Screen& seen() const { return console.frames().back(); }

  ListDesc desc;
  std::vector<Turn> turns;
  std::function<void(int)> onTurn;
  std::vector<FormCall> forms;
  std::function<void()> form;
  std::vector<Report> reports;
  std::vector<std::int32_t> positions;
  std::vector<std::int32_t> order;
};

}  // namespace kx::testing
