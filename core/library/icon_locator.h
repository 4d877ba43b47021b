// IconLocator: the picture a project shows when the user gave it none: the largest PNG of the
// first "AppIcon.appiconset" within four folder levels, else the first of the usual favicon
// places. Projects from GitHub are untrusted, so only regular files strictly inside the project
// are named (links are resolved and checked), and the folder walk never follows a link. Reads
// directories only, never file contents; every file-system error counts as absence. Blocking.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace pierwick {

struct IconLocator {
  static constexpr std::string_view appIconFolderName = "AppIcon.appiconset";
  static constexpr int searchDepth = 4;
  static constexpr std::array<std::string_view, 7> fixedCandidates = {"public/apple-touch-icon.png",
                                                                      "public/favicon.png",
                                                                      "public/favicon.svg",
                                                                      "public/favicon.ico",
                                                                      "favicon.ico",
                                                                      "static/favicon.ico",
                                                                      "app/favicon.ico"};

  static std::optional<std::filesystem::path> find(std::string_view projectFolder);
  // The first icon set below `folder`: every child's name is compared before any is entered,
  // children in byte order of their names; hidden, linked and skipped folders are left out.
  static std::optional<std::filesystem::path> findAppIconSet(const std::filesystem::path& folder,
                                                             int depth);
  // The largest PNG directly inside `folder` (either letter case of the extension) that is a
  // regular file inside `project`; equal sizes keep the one listed first.
  static std::optional<std::filesystem::path> largestPNG(const std::filesystem::path& folder,
                                                         const std::filesystem::path& project);
};

}  // namespace pierwick
