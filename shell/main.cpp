// KX Shell: the program's entry. Everything else is a procedure called by name.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "data/reports.h"
#include "data/rozodi.h"
#include "data/sendlog.h"
#include "runtime/files/data_file.h"
#include "runtime/files/store_place.h"
#include "runtime/terminal/clock.h"
#include "runtime/terminal/console.h"
#include "runtime/terminal/curses_console.h"
#include "runtime/ui/command.h"
#include "runtime/ui/halt.h"
#include "runtime/ui/procedures.h"
#include "runtime/ui/runtime.h"
#include "runtime/waits/daily_check.h"
#include "sending/runner_secrets.h"
#include "shell/command_line.h"
#include "shell/registry.h"

int main(int argc, char** argv) {
  // The command line is read before anything else: a wrong one touches no file and opens no screen.
  const kx::CommandLine options = kx::readCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  // A password given on the command line leaves what others see of it (ps) at once.
  kx::hideSecretsOf(argc, argv);
  if (!options.error.empty()) {
    std::fprintf(stderr, "kxshell: %s\n%s\n", options.error.c_str(), kx::usageLine().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(kx::helpText(KX_HELP_DIR).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("kxshell %s\n", KX_VERSION);
    return 0;
  }
  if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
    std::fprintf(stderr, "kxshell: cannot use the directory '%s': %s\n", options.directory.c_str(),
                 std::strerror(errno));
    return 1;
  }

  // Chosen before the screen opens: a connection string that cannot be read touches nothing.
  const kx::StorePlace place = kx::chooseStorePlace(kx::storeOptions(options, std::getenv("KX_DATABASE")));
  if (const std::string wrong = kx::unusablePlace(place); !wrong.empty()) {
    std::fprintf(stderr, "kxshell: %s\n", wrong.c_str());
    return 2;
  }
  kx::keepDataFilesAt(place);
  kx::keepSecretsFromRunner(std::getenv("KX_DATABASE"));
  kx::prepareKxShell();
  // On a server, the connection is made while the screen opens.
  kx::REPORTS.startOpening();

  kx::SystemClock clock;
  std::unique_ptr<kx::CursesConsole> console;
  try {
    console = std::make_unique<kx::CursesConsole>(kx::CursesConsole::Options{.mouse = options.mouse});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kxshell: %s\n", e.what());
    return 1;
  }
  kx::installConsole(*console, clock);
  kx::setHelpFallback(KX_HELP_DIR);
  // The program's own run only: the tests run the procedures without a thread that writes the
  // files behind their backs.
  kx::checkDataFilesDaily({&kx::REPORTS, &kx::ROZODI}, {&kx::SENDLOG});
  // Every way out passes through console.reset(), which gives the terminal back as it was.
  try {
    kx::call("REZUZUR");
    console.reset();
    return 0;
  } catch (const kx::Halted& h) {
    console.reset();
    std::fprintf(stderr, "%s\n", h.message.c_str());
    if (!h.whole.empty()) std::fprintf(stderr, "%s\n", h.whole.c_str());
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
