#include "core/state/canonical_path.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

namespace pierwick {

std::string canonicalPath(std::string_view path) {
  const std::string text(path);
  // realpath(3) with a null buffer allocates a path of any length.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr),
                                                             &std::free);
  if (resolved) {
    return resolved.get();
  }
  return standardisedPath(path);
}

std::string standardisedPath(std::string_view path) {
  std::filesystem::path absolute(path);
  if (absolute.is_relative()) {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    // Without a current folder (it was removed), the text is standardised as it stands.
    if (!error) {
      absolute = current / absolute;
    }
  }
  std::string standardised = absolute.lexically_normal().string();
  while (standardised.size() > 1 && standardised.back() == '/') {
    standardised.pop_back();
  }
  return standardised;
}

}  // namespace pierwick
