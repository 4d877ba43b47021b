// The sandbox rule primitives: escaping, ancestors, the account's home folder.
#include "core/sandbox/file_rule.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace pierwick {

std::string regexEscaped(std::string_view text) {
  constexpr std::string_view special = ".^$*+?()[]{}|\\";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char character : text) {
    if (special.find(character) != std::string_view::npos) {
      escaped += '\\';
    }
    escaped += character;
  }
  return escaped;
}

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

bool liesIn(std::string_view path, std::string_view folder) {
  if (folder == "/") {
    return !path.empty() && path.front() == '/';
  }
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace pierwick
