#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/files/data_file.h"

// Data files for tests, written through the file service as the forms and kxdevices write them.
// Each maker creates its file in the current directory and leaves it open.
namespace kx::testing {

struct Report {
  std::string description;
  std::int32_t number;  // REP.RPTIN
};

struct Device {
  std::string port;
  std::string description;
  double order;  // KXP.PORTORD
};

// Runs `writes` on the open `file` as one transaction. A fixture of hundreds of records is then one
// sync to disk instead of one a record, which made the fixtures wait on the disk for most of a
// test's time. Throws std::runtime_error when a write (or the commit) fails; nothing is kept then.
void inOneTransaction(DataFile& file, const std::function<void()>& writes);

// Creates REPORTS.DAT with these records, added in the order given. Returns their positions.
std::vector<std::int32_t> makeReports(const std::vector<Report>& reports);
// n reports "Item 000" ... with every third one repeating the description before it (so equal
// keys are common), numbered 1 ... n and added in a scrambled order, so that record positions do
// not follow key order.
std::vector<Report> sampleReports(int n);
// The instruction numbers of `reports` in key order: description without regard to case, then
// record position, given the order they were added in.
std::vector<std::int32_t> keyOrder(const std::vector<Report>& reports);

// Creates ROZODI.DAT with these devices, added in the order given.
void makeDevices(const std::vector<Device>& devices);

}  // namespace kx::testing
