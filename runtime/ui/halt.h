#pragma once
#include <string>

namespace kx {

// Thrown by halt() to unwind to main(), which restores the terminal, writes the message on standard
// error and exits with status 1. Tests catch it.
struct Halted {
  std::string message;
  // What the message had to leave out (a server's words cut to fit), for standard error.
  std::string whole;
};

// Stops the program: shows the message in single quotes, waits for a key, then throws Halted.
// `whole`, where the message is cut short, goes on standard error after it.
[[noreturn]] void halt(const std::string& message, const std::string& whole = "");

}  // namespace kx
