// KX Shell: the program's entry. Everything else is a procedure called by name.
#include <cstdio>
#include <exception>
#include <memory>

#include "runtime/terminal/clock.h"
#include "runtime/terminal/console.h"
#include "runtime/terminal/curses_console.h"
#include "runtime/ui/halt.h"
#include "runtime/ui/procedures.h"
#include "runtime/ui/runtime.h"
#include "shell/registry.h"

int main() {
  kx::SystemClock clock;
  std::unique_ptr<kx::CursesConsole> console;
  try {
    console = std::make_unique<kx::CursesConsole>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kxshell: %s\n", e.what());
    return 1;
  }
  kx::installConsole(*console, clock);
  kx::registerKxShellProcedures();
  // Every way out passes through console.reset(), which gives the terminal back as it was.
  try {
    kx::call("REZUZUR");
    console.reset();
    return 0;
  } catch (const kx::Halted& h) {
    console.reset();
    std::fprintf(stderr, "%s\n", h.message.c_str());
    return 1;
  } catch (const kx::Terminated& t) {
    console.reset();
    return 128 + t.signal;
  } catch (const std::exception& e) {
    console.reset();
    std::fprintf(stderr, "kxshell: %s\n", e.what());
    return 1;
  }
}
