// DomainIssue: why an app has no local address, or fewer than its configuration asks for, with
// the sentence the app's banners show. One case per reason; the planner raises them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/identifiers.h"
#include "core/base/json_fwd.h"

namespace pierwick {

struct SlugTaken {
  std::string slug;
  AppID owner;
  std::optional<std::string> ownerName;  // none: the owner is not registered any more
  std::string ownerPath;
  bool operator==(const SlugTaken&) const = default;
};
struct EmptySlug {
  bool operator==(const EmptySlug&) const = default;
};
struct InvalidLabels {
  std::vector<std::string> services;  // configuration order
  bool operator==(const InvalidLabels&) const = default;
};
struct SlugReservedByUnreadableClaim {
  std::string slug;
  bool operator==(const SlugReservedByUnreadableClaim&) const = default;
};
struct ClaimsUnavailable {
  std::string copy;  // where the unreadable claims file was moved
  bool operator==(const ClaimsUnavailable&) const = default;
};
struct ClaimsNotSaved {
  bool operator==(const ClaimsNotSaved&) const = default;
};
struct ParentHasNoDomain {
  std::string parent;  // the parent app's display name
  bool operator==(const ParentHasNoDomain&) const = default;
};
struct WorktreeLabelHeld {
  std::vector<std::string> services;  // sorted
  bool operator==(const WorktreeLabelHeld&) const = default;
};

using DomainIssue =
    std::variant<SlugTaken, EmptySlug, InvalidLabels, SlugReservedByUnreadableClaim,
                 ClaimsUnavailable, ClaimsNotSaved, ParentHasNoDomain, WorktreeLabelHeld>;

// The user's sentence; paths under `home` start with "~".
std::string message(const DomainIssue& issue, std::string_view home);
// The same with the home folder of $HOME, else of the password database.
std::string message(const DomainIssue& issue);

// `path` with a leading `home` folder written as "~".
std::string withHomeAbbreviated(std::string_view path, std::string_view home);

void to_json(json& value, const DomainIssue& issue);
// Exactly one key naming the case; any other count fails with "Invalid number of keys found,
// expected one.".
void from_json(const json& value, DomainIssue& issue);

}  // namespace pierwick
