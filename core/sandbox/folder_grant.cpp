// Folder grants and the canonical form of paths.
#include "core/sandbox/folder_grant.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/base/json.h"
#include "core/platform/user_account.h"
#include "core/sandbox/file_rule.h"
#include "core/state/canonical_path.h"

namespace pierwick {

std::string_view accessName(FolderGrant::Access access) {
  switch (access) {
    case FolderGrant::Access::read:
      return "read";
    case FolderGrant::Access::readWrite:
      return "readWrite";
  }
  return "read";
}

bool grantOrder(const FolderGrant& left, const FolderGrant& right) {
  if (left.path != right.path) {
    return left.path < right.path;
  }
  return accessName(left.access) < accessName(right.access);
}

void to_json(json& value, const FolderGrant& grant) {
  value = json{{"path", grant.path},
               {"access", std::string(accessName(grant.access))},
               {"grantedAt", grant.grantedAt}};
}

void from_json(const json& value, FolderGrant& grant) {
  if (!value.is_object()) {
    throw DecodeError("a folder grant is an object");
  }
  grant.path = getRequired<std::string>(value, "path");
  const auto access = getRequired<std::string>(value, "access");
  if (access == "read") {
    grant.access = FolderGrant::Access::read;
  } else if (access == "readWrite") {
    grant.access = FolderGrant::Access::readWrite;
  } else {
    throw DecodeError("unknown folder access \"" + access + "\"");
  }
  grant.grantedAt = getRequired<Date>(value, "grantedAt");
}

std::string resolvedPath(std::string_view path) {
  if (path.empty()) {
    return "/";
  }
  std::string text(path);
  if (text == "~" || text.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    text =
        std::string(home != nullptr && *home != '\0' ? home : accountHomeFolder()) + text.substr(1);
  }
  const std::string standard = standardisedPath(text);
  // A grant or rule is often made for a folder that does not exist yet: its existing ancestor
  // is resolved so that the sandbox, which sees only real paths, still matches it.
  std::string current = standard;
  std::vector<std::string> cutOff;  // bottom-up
  while (!current.empty() && current != "/") {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(current.c_str(), nullptr),
                                                               &std::free);
    if (resolved) {
      std::string answer = resolved.get();
      for (auto part = cutOff.rbegin(); part != cutOff.rend(); ++part) {
        if (!answer.ends_with('/')) {
          answer += '/';
        }
        answer += *part;
      }
      return answer;
    }
    const std::size_t slash = current.rfind('/');
    if (slash == std::string::npos) {
      cutOff.push_back(current);
      current.clear();
    } else {
      cutOff.push_back(current.substr(slash + 1));
      current.resize(slash);
    }
  }
  return standard;
}

}  // namespace pierwick
