// Small file helpers of the engine's tests: what a file holds, writing one, the names in a
// folder, and a file's mode and inode (a whole-file write replaces the inode, so a changed inode
// shows that a store wrote).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pierwick::test {

std::string contentOf(const std::filesystem::path& file);
// Creates or truncates `file` and writes `bytes` as they are.
void writeFile(const std::filesystem::path& file, std::string_view bytes);
// The entries of `folder`, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder);
// The permission bits of `path` itself (a link is not followed); fails the test when it is gone.
mode_t modeOf(const std::filesystem::path& path);
// 0 when nothing is there.
std::uint64_t inodeOf(const std::filesystem::path& path);

}  // namespace pierwick::test
