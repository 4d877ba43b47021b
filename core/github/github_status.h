// GitHubStatus: what is known about a branch on GitHub: its open pull request and the roll-up of
// its checks, or of the latest push workflow run. Read through gh or the REST client alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/base/json_fwd.h"

namespace pierwick {

struct PRSummary {
  std::int64_t number = 0;
  std::string title;
  std::string url;
  std::string state;  // as gh prints it
  bool isDraft = false;
  std::optional<std::string> reviewDecision;  // never empty
  bool operator==(const PRSummary&) const = default;
};

struct CheckRollup {
  struct Passing {
    bool operator==(const Passing&) const = default;
  };
  struct Failing {
    std::int64_t count;
    bool operator==(const Failing&) const = default;
  };
  struct Pending {
    bool operator==(const Pending&) const = default;
  };
  struct Cancelled {
    std::int64_t count;
    bool operator==(const Cancelled&) const = default;
  };
  struct None {
    bool operator==(const None&) const = default;
  };

  std::variant<Passing, Failing, Pending, Cancelled, None> value;
  bool operator==(const CheckRollup&) const = default;
};

struct GitHubStatus {
  std::optional<PRSummary> pr;  // absent when the status comes from a workflow run
  CheckRollup checks;
  std::optional<std::string> checksURL;
  std::optional<std::string> workflowName;  // only for a workflow run
  // The list of checks may have been cut off, so a clean roll-up was lowered to pending.
  bool checksIncomplete = false;
  Date fetchedAt;
  bool operator==(const GitHubStatus&) const = default;
};

void to_json(json& value, const PRSummary& summary);
void from_json(const json& value, PRSummary& summary);
void to_json(json& value, const CheckRollup& rollup);
// Exactly one case key, or DecodeError("Invalid number of keys found, expected one.").
void from_json(const json& value, CheckRollup& rollup);
void to_json(json& value, const GitHubStatus& status);
// A missing "checksIncomplete" reads as false.
void from_json(const json& value, GitHubStatus& status);

}  // namespace pierwick
