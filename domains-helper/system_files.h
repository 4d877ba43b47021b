// The helper's changes to system files: whole-file replacement that never follows a link planted
// in the target folder, removal, and the system programs that pick the changes up.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pierwick::DomainsHelper {

// Replaces `target` with `bytes`, mode 0644, through a new temporary file beside it (O_EXCL |
// O_NOFOLLOW, fsync, rename). Creates missing folders 0755. Throws std::runtime_error.
void replaceFile(const std::filesystem::path& target, std::string_view bytes);

// The file's bytes when it is a regular file no larger than 1 MiB; empty otherwise.
std::string readSmallFile(const std::filesystem::path& path);

// Runs `argv` (an absolute path first) with a fixed PATH and no other environment; standard
// output is dropped and standard error passes through. Throws std::runtime_error unless it exits
// with 0.
void runSystemProgram(const std::vector<std::string>& argv);

}  // namespace pierwick::DomainsHelper
