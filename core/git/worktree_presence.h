// WorktreePresence: how a worktree copy of a project stands on disk and in git, as its app's
// snapshot shows it and as the engine's refusal to start it words it.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/base/json_fwd.h"

namespace pierwick {

struct WorktreePresence {
  struct Present {
    bool operator==(const Present&) const = default;
  };
  struct Missing {
    bool operator==(const Missing&) const = default;
  };
  struct Unavailable {
    std::string reason;  // "volume not available", "locked: ...", or the system's words
    bool operator==(const Unavailable&) const = default;
  };
  struct Broken {
    std::string reason;  // git's prunable reason, or that git no longer lists it
    bool operator==(const Broken&) const = default;
  };

  std::variant<Present, Missing, Unavailable, Broken> value;

  static WorktreePresence present() { return {Present{}}; }
  static WorktreePresence missing() { return {Missing{}}; }
  static WorktreePresence unavailable(std::string reason) {
    return {Unavailable{std::move(reason)}};
  }
  static WorktreePresence broken(std::string reason) { return {Broken{std::move(reason)}}; }

  bool isPresent() const { return std::holds_alternative<Present>(value); }
  // "Missing", "Unavailable (<reason>)", "Broken worktree (<reason>) — run `git worktree
  // repair`"; nothing when present.
  std::optional<std::string> message() const;
  bool operator==(const WorktreePresence&) const = default;
};

// {"present":{}}, {"missing":{}}, {"unavailable":{"_0":reason}}, {"broken":{"_0":reason}}.
void to_json(json& value, const WorktreePresence& presence);
void from_json(const json& value, WorktreePresence& presence);

}  // namespace pierwick
