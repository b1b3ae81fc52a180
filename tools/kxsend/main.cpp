/*
 * Copies the arguments before hideSecretsOf gets argv, so run sees them as typed, and exits with
 * the status run returns.
 */
#include <cstdlib>
#include <iostream>

#include "runtime/files/store_place.h"
#include "sending/runner_secrets.h"
#include "tools/kxsend/kxsend.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  kx::hideSecretsOf(argc, argv);
  kx::keepSecretsFromRunner(std::getenv("KX_DATABASE"));
  return kx::send_tool::run(args, std::getenv("KX_DATABASE"), std::cout, std::cerr);
}
