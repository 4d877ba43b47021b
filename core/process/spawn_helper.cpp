#include "core/process/spawn_helper.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace pierwick {

bool isExecutableFile(const std::string& path) {
  struct stat status {};
  return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

namespace SpawnHelper {
namespace {

constexpr const char* helperName = "pierwick-spawn";

std::optional<std::string> findLocation() {
  if (const char* chosen = std::getenv("PIERWICK_SPAWN_HELPER")) {
    if (isExecutableFile(chosen)) {
      return std::string(chosen);
    }
  }
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::string beside = (executable.parent_path() / helperName).string();
    if (isExecutableFile(beside)) {
      return beside;
    }
  }
  Dl_info image{};
  if (::dladdr(reinterpret_cast<const void*>(&findLocation), &image) != 0 &&
      image.dli_fname != nullptr) {
    std::filesystem::path folder =
        std::filesystem::absolute(std::filesystem::path(image.dli_fname), error).parent_path();
    for (int level = 0; level < 5 && !folder.empty(); ++level) {
      const std::string candidate = (folder / helperName).string();
      if (isExecutableFile(candidate)) {
        return candidate;
      }
      folder = folder.parent_path();
    }
  }
  return std::nullopt;
}

}  // namespace

const std::optional<std::string>& location() {
  static const std::optional<std::string> found = findLocation();
  return found;
}

std::optional<std::vector<std::string>> argv(const std::vector<std::string>& program,
                                             const std::optional<SandboxSpec>& sandbox, bool noTTY,
                                             const std::optional<std::string>& helperPath) {
  if (!sandbox) {
    if (!helperPath || noTTY) {
      return program;
    }
    // The program's absolute path ends the helper's options by itself, so no "--" is needed.
    std::vector<std::string> vector{*helperPath, "--environment-fd",
                                    std::to_string(environmentDescriptor)};
    vector.insert(vector.end(), program.begin(), program.end());
    return vector;
  }
  if (!helperPath) {
    return std::nullopt;
  }
  std::vector<std::string> vector{*helperPath, "--environment-fd",
                                  std::to_string(environmentDescriptor), "--sandbox",
                                  sandbox->profilePath};
  if (noTTY) {
    vector.push_back("--no-tty");
  }
  vector.push_back("--");
  vector.insert(vector.end(), program.begin(), program.end());
  return vector;
}

std::string programAfterOptions(const std::vector<std::string>& helperArgv) {
  std::size_t position = 1;
  while (position < helperArgv.size() && helperArgv[position].starts_with("-")) {
    const std::string& option = helperArgv[position];
    if (option == "--") {
      ++position;
      break;
    }
    position += option == "--sandbox" || option == "--environment-fd" ? 2 : 1;
  }
  return position < helperArgv.size() ? helperArgv[position] : std::string();
}

}  // namespace SpawnHelper
}  // namespace pierwick
