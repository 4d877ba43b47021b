// SandboxTestDir: a temporary folder for sandbox tests, made outside the shared temporary
// folders. The sandbox opens /tmp to every app and gives each one a private /tmp of its own, so
// a fixture home or state folder there would prove nothing. It lives under the build folder
// (PIERWICK_SANDBOX_SCRATCH) unless that is itself in such a place. Removed with its contents.
#pragma once

#include <string>

namespace pierwick::test {

class SandboxTestDir {
public:
  SandboxTestDir();
  ~SandboxTestDir();
  SandboxTestDir(const SandboxTestDir&) = delete;
  SandboxTestDir& operator=(const SandboxTestDir&) = delete;

  // Canonical.
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

}  // namespace pierwick::test
