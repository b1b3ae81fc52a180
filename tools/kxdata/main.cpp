#include <cstdlib>
#include <iostream>

#include "runtime/files/store_place.h"
#include "tools/kxdata/kxdata.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // A password given on the command line leaves what others see of it (ps) at once.
  kx::hideSecretsOf(argc, argv);
  return kx::data_tool::run(args, std::getenv("KX_DATABASE"), std::cout, std::cerr);
}
