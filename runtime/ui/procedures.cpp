#include "runtime/ui/procedures.h"

#include <map>

#include "runtime/ui/halt.h"

namespace kx {

namespace {
std::map<std::string, Procedure>& registry() {
  static std::map<std::string, Procedure> procedures;
  return procedures;
}
}  // namespace

void registerProcedure(const std::string& name, Procedure p) { registry()[name] = std::move(p); }

bool isRegistered(const std::string& name) { return registry().count(name) != 0; }

void call(const std::string& name) {
  auto it = registry().find(name);
  if (it == registry().end()) halt("Unknown procedure " + name);
  // A copy: the procedure may register a stand-in for itself while it runs.
  Procedure p = it->second;
  p();
}

}  // namespace kx
