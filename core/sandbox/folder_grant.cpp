// Folder grants and the canonical form of paths.
#include "core/sandbox/folder_grant.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "core/sandbox/file_rule.h"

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

std::string standardizedPath(std::string_view path) {
  std::string text(path);
  if (text == "~" || text.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    text = std::string(home != nullptr && *home != '\0' ? home : accountHomeFolder()) +
           text.substr(1);
  }
  const bool absolute = text.starts_with('/');
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == ".." && absolute) {
      if (!parts.empty()) {
        parts.pop_back();
      }
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (index > 0) {
      result += '/';
    }
    result += parts[index];
  }
  return result;
}

std::string resolvedPath(std::string_view path) {
  const std::string standard = standardizedPath(path);
  if (standard.empty()) {
    return "/";
  }
  std::string current = standard;
  std::vector<std::string> cutOff;  // bottom-up
  while (!current.empty() && current != "/") {
    char buffer[PATH_MAX];
    if (realpath(current.c_str(), buffer) != nullptr) {
      std::string answer = buffer;
      for (auto part = cutOff.rbegin(); part != cutOff.rend(); ++part) {
        answer += '/';
        answer += *part;
      }
      while (answer.size() > 1 && answer.ends_with('/')) {
        answer.pop_back();
      }
      // realpath of "/" followed by a cut-off part gives "//x".
      if (answer.starts_with("//")) {
        answer.erase(0, 1);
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
