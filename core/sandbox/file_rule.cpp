// The sandbox rule primitives: escaping, ancestors, folder containment.
#include "core/sandbox/file_rule.h"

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

bool liesIn(std::string_view path, std::string_view folder) {
  if (folder == "/") {
    return !path.empty() && path.front() == '/';
  }
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace pierwick
