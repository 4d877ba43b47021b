// The sandbox rule primitives: compiled patterns, ancestors, the account's home folder.
#include "core/sandbox/file_rule.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace pierwick {

namespace {

sandbox::PathPattern compiledOrThrown(const std::string& pattern) {
  auto compiled = sandbox::PathPattern::compile(pattern);
  if (!compiled) {
    throw std::invalid_argument("the path pattern " + pattern +
                                " is not of an accepted form: " + compiled.error());
  }
  return std::move(*compiled);
}

}  // namespace

FileRule::Regex::Regex(std::string pattern)
    : pattern_(std::move(pattern)), compiled_(compiledOrThrown(pattern_)) {}

std::vector<std::string> ancestorFolders(const std::vector<std::string>& paths) {
  std::set<std::string> ancestors;
  for (const std::string& path : paths) {
    std::string current = path;
    while (true) {
      const std::size_t slash = current.rfind('/');
      if (slash == std::string::npos) {
        break;
      }
      current.resize(slash);
      if (current.empty() || current == "/") {
        break;
      }
      ancestors.insert(current);
    }
  }
  return {ancestors.begin(), ancestors.end()};
}

const std::string& accountHomeFolder() {
  static const std::string home = [] {
    std::string found;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr) {
      found = result->pw_dir;
    }
    if (found.empty()) {
      const char* environmentHome = std::getenv("HOME");
      found = environmentHome != nullptr && *environmentHome != '\0' ? environmentHome : "/";
    }
    return found;
  }();
  return home;
}

}  // namespace pierwick
