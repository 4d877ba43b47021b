// The folders that project scans never enter: dependencies, build output, caches and git's own.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace pierwick {

inline constexpr std::array<std::string_view, 17> skippedFolderNames = {
    "node_modules", ".venv",    "venv", "vendor",      "target", ".git",
    "build",        "dist",     "out",  ".next",       ".nuxt",  ".svelte-kit",
    "__pycache__",  "coverage", "Pods", "DerivedData", ".build"};

inline bool isSkippedFolderName(std::string_view name) {
  return std::find(skippedFolderNames.begin(), skippedFolderNames.end(), name) !=
         skippedFolderNames.end();
}

}  // namespace pierwick
