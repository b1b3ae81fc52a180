#include <cstdlib>
#include <iostream>

#include "runtime/files/store_place.h"

#include "runtime/files/data_file.h"
#include "tools/kxdevices/kxdevices.h"

// kxdevices [--database CONNINFO] COMMAND ...: the devices where KX Shell reads them, the SQLite
// file in the current directory or, as for kxshell, the server that --database or KX_DATABASE
// names.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // A password given on the command line leaves what others see of it (ps) at once.
  kx::hideSecretsOf(argc, argv);
  std::string database;  // --database
  if (!args.empty() && args[0].rfind("--database", 0) == 0) {
    const std::string& first = args[0];
    std::size_t taken = 1;
    if (first.rfind("--database=", 0) == 0) {
      database = first.substr(11);
    } else if (first == "--database" && args.size() > 1) {
      database = args[1];
      taken = 2;
    } else if (first == "--database") {
      database.clear();
    } else {
      taken = 0;  // not this option: the tool says what it is
    }
    if (taken && database.empty()) {
      std::cerr << "kxdevices: --database needs a value: --database CONNINFO\n";
      return 2;
    }
    args.erase(args.begin(), args.begin() + long(taken));
  }
  const kx::StorePlace place = kx::chooseStorePlace({.database = database, .environment = std::getenv("KX_DATABASE")});
  if (const std::string wrong = place.problem(); !wrong.empty()) {
    std::cerr << "kxdevices: the database to use (--database or KX_DATABASE): " << wrong << "\n";
    return 2;
  }
  kx::keepDataFilesAt(place);
  return kx::devices::run(args, std::cout, std::cerr);
}
