#include <cstdlib>
#include <iostream>

#include "tools/kxdevices/kxdevices.h"

// kxdevices [--directory DIR | --database CONNINFO] COMMAND ...: the devices where KX Shell reads
// them, chosen as kxshell chooses.
int main(int argc, char** argv) {
  return kx::devices::run(std::vector<std::string>(argv + 1, argv + argc), std::getenv("KX_DATABASE"), std::cout,
                          std::cerr);
}
