/*
 * Makes a uniquely named directory current and, at the end, restores the previous one and deletes
 * the tree.
 */
#include "tests/testing/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace kx::testing {

TempDir::TempDir() : previous_(std::filesystem::current_path()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kxshell-XXXXXX").string();
  // mkdtemp writes the final name over the X's in pattern itself.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Leaves the directory before it is removed.
  std::filesystem::current_path(previous_, ec);
  // A test may have left a read-only folder behind; make it removable again.
  for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  // The loop above visits only what is inside, not the directory itself.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kx::testing
