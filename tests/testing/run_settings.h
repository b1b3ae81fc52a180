#pragma once
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string_view>

// The settings that a long or randomised test takes from the environment, so that a run can be
// repeated or made longer without a build.
namespace kx::testing {

// The variable as a number, or `fallback` when it is unset or empty.
inline long envNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// A seed: the variable's number, one drawn afresh when it says "random" (a soak's runs differ), or
// `fallback`, so that every run of make test draws the same numbers.
inline std::uint32_t envSeed(const char* name, std::uint32_t fallback) {
  const char* v = std::getenv(name);
  if (v && std::string_view(v) == "random") return std::random_device{}();
  return std::uint32_t(envNumber(name, fallback));
}

}  // namespace kx::testing
