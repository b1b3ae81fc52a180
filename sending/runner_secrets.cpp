/*
 * Gives setRunnerEnvironment the variables to change for the runner: PGPASSWORD is paired with no
 * value, and KX_DATABASE is listed only when it is set.
 */
#include "sending/runner_secrets.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/files/store_place.h"
#include "runtime/process/child.h"

namespace kx {

void keepSecretsFromRunner(const char* kxDatabase) {
  std::vector<std::pair<std::string, std::optional<std::string>>> hidden{{"PGPASSWORD", std::nullopt}};
  if (kxDatabase) hidden.emplace_back("KX_DATABASE", withoutSecrets(kxDatabase));
  setRunnerEnvironment(std::move(hidden));
}

}  // namespace kx
