#include <cstdlib>
#include <iostream>

#include "tools/kxdata/kxdata.h"

int main(int argc, char** argv) {
  const char* database = std::getenv("KX_DATABASE");
  return kx::data_tool::run(std::vector<std::string>(argv + 1, argv + argc), database ? database : "", std::cout,
                            std::cerr);
}
