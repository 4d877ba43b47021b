// The sandbox rule primitives: compiled patterns and ancestors.
#include "core/sandbox/file_rule.h"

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

}  // namespace pierwick
