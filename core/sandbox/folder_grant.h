// FolderGrant: one folder the user let a sandboxed app open, and resolvedPath, the one canonical
// form in which the sandbox compares paths (symbolic links resolved as far as the path exists).
// The grant store keeps grants; the policy turns them into file rules.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "core/base/json_fwd.h"

namespace pierwick {

struct FolderGrant {
  enum class Access { read, readWrite };

  std::string path;  // canonical
  Access access = Access::read;
  Date grantedAt;

  bool operator==(const FolderGrant&) const = default;
};

// "read" or "readWrite".
std::string_view accessName(FolderGrant::Access access);
// The grant order: by path, then by access name ("read" before "readWrite"); grantedAt ignored.
bool grantOrder(const FolderGrant& left, const FolderGrant& right);

void to_json(json& value, const FolderGrant& grant);
// Throws DecodeError when a key is missing or "access" is another text.
void from_json(const json& value, FolderGrant& grant);

// The path with a leading "~" expanded and standardised as standardisedPath does (made
// absolute, "//", "." and ".." removed, trailing "/" dropped), then with every symbolic link of
// its longest existing ancestor resolved and the rest kept as text. Unlike canonicalPath, a path
// whose tail does not exist yet still has its existing part resolved. "" gives "/". Never fails.
std::string resolvedPath(std::string_view path);

}  // namespace pierwick
