// TempDir: a new empty folder under the system's temporary folder, removed with everything in it
// when the TempDir goes.
#pragma once

#include <filesystem>

namespace pierwick::test {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

}  // namespace pierwick::test
