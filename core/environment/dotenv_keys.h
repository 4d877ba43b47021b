// DotenvKeys: the variable names an env file sets, in order of first appearance, read in one
// pass over the bytes. Values are skipped, never kept: quoted ones may span lines and hide what
// looks like names inside them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment/project_files.h"

namespace pierwick {

namespace DotenvKeys {

inline constexpr std::uint64_t maxBytes = 262144;

enum class ReadError { missing, tooLarge, unreadable };

// "missing", "too large to check", "unreadable": the words of report rows.
std::string_view reasonText(ReadError error);

// Accepts any bytes.
std::vector<std::string> keys(std::string_view data);
// The names of the env file at `path` (absolute, or relative to the project), links followed,
// loaded only when it is a regular file of at most maxBytes.
std::expected<std::vector<std::string>, ReadError> keysAt(const std::string& path,
                                                          const ProjectFiles& files);

}  // namespace DotenvKeys
}  // namespace pierwick
