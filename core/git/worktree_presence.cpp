#include "core/git/worktree_presence.h"

#include "core/base/json.h"

namespace pierwick {

std::optional<std::string> WorktreePresence::message() const {
  if (const auto* unavailable = std::get_if<Unavailable>(&value)) {
    return "Unavailable (" + unavailable->reason + ")";
  }
  if (const auto* broken = std::get_if<Broken>(&value)) {
    return "Broken worktree (" + broken->reason + ") — run `git worktree repair`";
  }
  if (std::holds_alternative<Missing>(value)) {
    return "Missing";
  }
  return std::nullopt;
}

void to_json(json& value, const WorktreePresence& presence) {
  const auto withReason = [](const std::string& reason) { return json{{"_0", reason}}; };
  if (const auto* unavailable = std::get_if<WorktreePresence::Unavailable>(&presence.value)) {
    value = encodeCase("unavailable", withReason(unavailable->reason));
  } else if (const auto* broken = std::get_if<WorktreePresence::Broken>(&presence.value)) {
    value = encodeCase("broken", withReason(broken->reason));
  } else {
    value = encodeCase(presence.isPresent() ? "present" : "missing");
  }
}

void from_json(const json& value, WorktreePresence& presence) {
  if (!value.is_object() || value.size() != 1) {
    throw DecodeError("Invalid number of keys found, expected one.");
  }
  const auto [name, payload] = decodeCase(value, {"present", "missing", "unavailable", "broken"});
  if (name == "present") {
    presence = WorktreePresence::present();
  } else if (name == "missing") {
    presence = WorktreePresence::missing();
  } else if (name == "unavailable") {
    presence = WorktreePresence::unavailable(getRequired<std::string>(payload, "_0"));
  } else {
    presence = WorktreePresence::broken(getRequired<std::string>(payload, "_0"));
  }
}

}  // namespace pierwick
