#include <iostream>

#include "tools/kxdevices/kxdevices.h"

int main(int argc, char** argv) {
  return kx::devices::run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
