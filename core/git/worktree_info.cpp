#include "core/git/worktree_info.h"

#include "core/base/json.h"

namespace pierwick {

void to_json(json& value, const WorktreeIdentity& identity) {
  value = json{{"commonDir", identity.commonDir}, {"admin", identity.admin}};
}

void from_json(const json& value, WorktreeIdentity& identity) {
  identity.commonDir = getRequired<std::string>(value, "commonDir");
  identity.admin = getRequired<std::string>(value, "admin");
}

void to_json(json& value, const WorktreeInfo& info) {
  value = json{{"path", info.path}, {"isMain", info.isMain}};
  putOptional(value, "head", info.head);
  putOptional(value, "branch", info.branch);
  putOptional(value, "locked", info.locked);
  putOptional(value, "prunable", info.prunable);
  putOptional(value, "admin", info.admin);
}

void from_json(const json& value, WorktreeInfo& info) {
  info.path = getRequired<std::string>(value, "path");
  info.head = getOptional<std::string>(value, "head");
  info.branch = getOptional<std::string>(value, "branch");
  info.isMain = getRequired<bool>(value, "isMain");
  info.locked = getOptional<std::string>(value, "locked");
  info.prunable = getOptional<std::string>(value, "prunable");
  info.admin = getOptional<std::string>(value, "admin");
}

}  // namespace pierwick
