#pragma once
#include <filesystem>

namespace kx::testing {

// A fresh temporary directory that becomes the current directory for the object's life (the data
// files and the help file live in the current directory). Removed with everything in it afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

}  // namespace kx::testing
