#include "core/detect/detection_files.h"

#include <algorithm>
#include <array>

namespace pierwick {

std::string DetectionFiles::path(std::string_view name) const {
  if (folder == ".") {
    return std::string(name);
  }
  return folder + "/" + std::string(name);
}

namespace StackDetector {

bool isSkippedFolderName(std::string_view name) {
  static constexpr std::array<std::string_view, 17> skipped = {
      "node_modules", ".venv",    "venv", "vendor",      "target", ".git",
      "build",        "dist",     "out",  ".next",       ".nuxt",  ".svelte-kit",
      "__pycache__",  "coverage", "Pods", "DerivedData", ".build"};
  return std::find(skipped.begin(), skipped.end(), name) != skipped.end();
}

std::vector<std::string> subdirectories(std::string_view folder, const ProjectFileSource& source) {
  std::vector<std::string> kept;
  for (std::string& name : source.list(folder)) {
    if (name.starts_with('.') || isSkippedFolderName(name)) {
      continue;
    }
    const std::string path = joinPath(folder, name);
    if (source.isDirectory(path) && !source.isSymbolicLink(path)) {
      kept.push_back(std::move(name));
    }
  }
  std::sort(kept.begin(), kept.end());
  if (kept.size() > subdirectoryLimit) {
    kept.resize(subdirectoryLimit);
  }
  return kept;
}

std::vector<std::string> filesWithExtensions(const std::set<std::string, std::less<>>& extensions,
                                             const DetectionFiles& files) {
  std::vector<std::string> kept;
  for (std::string& name : files.source.list(files.folder)) {
    const std::size_t dot = name.rfind('.');
    if (name.starts_with('.') || dot == std::string::npos ||
        !extensions.contains(std::string_view(name).substr(dot + 1))) {
      continue;
    }
    if (files.source.isFile(files.path(name))) {
      kept.push_back(std::move(name));
    }
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

}  // namespace StackDetector
}  // namespace pierwick
