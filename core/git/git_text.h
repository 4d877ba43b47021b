// Reading the small text files of a git folder (HEAD, a worktree's ".git" file) as git's own
// tools would: UTF-8 only, and bounded, since a project folder may come from anyone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pierwick::gitText {

// The file's text when it is a regular file of at most 64 KiB holding valid UTF-8.
std::optional<std::string> readSmallTextFile(const std::filesystem::path& path);

}  // namespace pierwick::gitText
