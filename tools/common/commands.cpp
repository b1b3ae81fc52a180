#include "tools/common/commands.h"

#include <filesystem>

#include "runtime/files/file_warnings.h"

namespace kx::tools {

int run(const Tool& tool, const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto usageError = [&](const std::string& what) {
    err << tool.name << ": " << what << "\n" << tool.usageLine << "\nTry '" << tool.name << " --help'.\n";
    return 2;
  };
  if (args.empty()) return usageError("no command given");
  const std::string& cmd = args[0];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    out << tool.help;
    return 0;
  }
  if (cmd == "--version") {
    if (args.size() != 1) return usageError("--version takes no arguments");
    out << tool.name << " " << KX_VERSION << "\n";
    return 0;
  }
  for (const Command& c : tool.commands) {
    if (c.name != cmd) continue;
    if (args.size() - 1 < c.fewest || args.size() - 1 > c.most) return usageError(c.takes);
    // A data file that anyone may write is said once, beside what the command says.
    setFileWarning([&](const std::string& text) { err << tool.name << ": warning: " << text << "\n"; });
    struct Unheard {
      ~Unheard() { setFileWarning({}); }
    } unheard;
    try {
      return c.run(args);
    } catch (const Failure& f) {
      err << tool.name << ": " << f.text() << "\n";
      return 1;
    } catch (const std::filesystem::filesystem_error& e) {
      err << tool.name << ": " << e.code().message() << "\n";
      return 1;
    }
  }
  return usageError((cmd.rfind('-', 0) == 0 ? "unknown option \"" : "unknown command \"") + cmd + "\"");
}

}  // namespace kx::tools
