#include "bench/stores.h"

#include <filesystem>
#include <stdexcept>

#include "bench/send_list.h"
#include "data/reports.h"
#include "runtime/files/data_file.h"

namespace kx::bench {

const std::vector<Store>& stores() {
  static const std::vector<Store> all = {
      {"sqlite",
       [](const std::string& dir) {
         keepDataFilesOn("");
         openCatalogue(dir);
       },
       [](const std::string& dir) { return sqliteFloor((std::filesystem::path(dir) / REPORTS.name()).string()); },
       [](const std::string&) { return std::vector<std::string>{}; }},
  };
  return all;
}

const Store& storeNamed(const std::string& name) {
  for (const Store& s : stores())
    if (s.name == name) return s;
  throw std::runtime_error("no such store: " + name);
}

}  // namespace kx::bench
