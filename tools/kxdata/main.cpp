#include <cstdlib>
#include <iostream>

#include "tools/kxdata/kxdata.h"

int main(int argc, char** argv) {
  return kx::data_tool::run(std::vector<std::string>(argv + 1, argv + argc), std::getenv("KX_DATABASE"), std::cout,
                            std::cerr);
}
