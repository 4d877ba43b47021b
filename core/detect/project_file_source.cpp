#include "core/detect/project_file_source.h"

namespace pierwick {

std::string normalizedPath(std::string_view path) {
  std::string normalized;
  normalized.reserve(path.size());
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    if (!component.empty() && component != ".") {
      if (!normalized.empty()) {
        normalized += '/';
      }
      normalized += component;
    }
    if (slash == std::string_view::npos) {
      break;
    }
    path.remove_prefix(slash + 1);
  }
  return normalized;
}

std::string joinPath(std::string_view first, std::string_view second) {
  std::string joined = normalizedPath(first);
  const std::string rest = normalizedPath(second);
  if (!joined.empty() && !rest.empty()) {
    joined += '/';
  }
  return joined + rest;
}

}  // namespace pierwick
