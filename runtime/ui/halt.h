#pragma once
#include <string>

namespace kx {

// Thrown by halt() to unwind to main(), which restores the terminal, writes the message on standard
// error and exits with status 1. Tests catch it.
struct Halted {
  std::string message;
};

// Stops the program: shows the message in single quotes, waits for a key, then throws Halted.
[[noreturn]] void halt(const std::string& message);

}  // namespace kx
