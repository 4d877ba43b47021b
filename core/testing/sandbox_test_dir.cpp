// Scratch folders for sandbox tests.
#include "core/testing/sandbox_test_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/sandbox/file_rule.h"

namespace pierwick::test {

namespace {

std::string scratchBase() {
  std::string base = PIERWICK_SANDBOX_SCRATCH;
  std::filesystem::create_directories(base);
  base = std::filesystem::canonical(base).string();
  for (const char* shared : {"/tmp", "/var/tmp", "/run/user", "/dev/shm"}) {
    if (liesIn(base, shared)) {
      base = "/var/lib/pierwick-sandbox-tests";
      std::filesystem::create_directories(base);
      break;
    }
  }
  return base;
}

}  // namespace

SandboxTestDir::SandboxTestDir() {
  std::string pattern = scratchBase() + "/t-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

SandboxTestDir::~SandboxTestDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace pierwick::test
