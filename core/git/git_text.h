// Reading the small text files of a git folder (HEAD, a worktree's ".git" file) as git's own
// tools would: UTF-8 only, and bounded, since a project folder may come from anyone; and the
// trimming of what those files and git's output hold.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pierwick::gitText {

// The file's text when it is a regular file of at most 64 KiB holding valid UTF-8.
std::optional<std::string> readSmallTextFile(const std::filesystem::path& path);

// `text` without the spaces, tabs and line breaks of every kind at its ends.
std::string_view trimmedOfWhitespace(std::string_view text);

}  // namespace pierwick::gitText
