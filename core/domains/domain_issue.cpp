#include "core/domains/domain_issue.h"

#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/json.h"
#include "core/platform/user_account.h"

namespace pierwick {
namespace {

template <class... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};

std::string currentHomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  const std::optional<UserAccount> account = currentUserAccount();
  return account ? account->homeFolder : std::string();
}

std::string namesWithAnd(const std::vector<std::string>& names) {
  if (names.size() < 2) {
    return names.empty() ? std::string() : names.front();
  }
  const std::vector<std::string> allButLast(names.begin(), names.end() - 1);
  return fmt::format("{} and {}", fmt::join(allButLast, ", "), names.back());
}

}  // namespace

std::string withHomeAbbreviated(std::string_view path, std::string_view home) {
  while (home.size() > 1 && home.ends_with('/')) {
    home.remove_suffix(1);
  }
  // "/" as home would turn every path into "~...".
  if (home.empty() || home == "/" || !path.starts_with(home)) {
    return std::string(path);
  }
  const std::string_view rest = path.substr(home.size());
  if (!rest.empty() && rest.front() != '/') {
    return std::string(path);
  }
  return "~" + std::string(rest);
}

std::string message(const DomainIssue& issue, std::string_view home) {
  return std::visit(
      Overloaded{
          [&](const SlugTaken& taken) {
            return fmt::format("domain `{}` belongs to {} ({}); set `domain:` to use another",
                               taken.slug, taken.ownerName.value_or("a removed app"),
                               withHomeAbbreviated(taken.ownerPath, home));
          },
          [](const EmptySlug&) {
            return std::string("this app has no usable domain name; set `domain:` in its config");
          },
          [](const InvalidLabels& invalid) {
            if (invalid.services.size() == 1) {
              return invalid.services.front() +
                     " isn't a valid domain name, so it has no address; set `domain: <label>`";
            }
            return namesWithAnd(invalid.services) +
                   " aren't valid domain names, so they have no address; set `domain: <label>`";
          },
          [](const SlugReservedByUnreadableClaim& reserved) {
            return fmt::format(
                "domain `{}` is reserved by an entry of domains.json that couldn't be read; set "
                "`domain:` to use another",
                reserved.slug);
          },
          [&](const ClaimsUnavailable& unavailable) {
            return fmt::format(
                "the list of reserved domain names couldn't be read ({}); new domains are paused "
                "until that's resolved in Settings \u25b8 Domains",
                withHomeAbbreviated(unavailable.copy, home));
          },
          [](const ClaimsNotSaved&) {
            return std::string(
                "Pierwick couldn't save the list of reserved domain names, so this app has no "
                "domain yet; it retries on the next change");
          },
          [](const ParentHasNoDomain& parent) {
            return parent.parent + " has no domain, so this worktree uses localhost addresses";
          },
          [](const WorktreeLabelHeld& held) {
            return fmt::format(
                "{} can't use its address: a worktree holds that label; set `domain:` on the "
                "service, or rename or release the worktree label",
                fmt::join(held.services, ", "));
          },
      },
      issue);
}

std::string message(const DomainIssue& issue) { return message(issue, currentHomeFolder()); }

void to_json(json& value, const DomainIssue& issue) {
  value = std::visit(
      Overloaded{
          [](const SlugTaken& taken) {
            json payload{
                {"slug", taken.slug}, {"owner", taken.owner}, {"ownerPath", taken.ownerPath}};
            putOptional(payload, "ownerName", taken.ownerName);
            return encodeCase("slugTaken", std::move(payload));
          },
          [](const EmptySlug&) { return encodeCase("emptySlug"); },
          [](const InvalidLabels& invalid) {
            return encodeCase("invalidLabels", json{{"services", invalid.services}});
          },
          [](const SlugReservedByUnreadableClaim& reserved) {
            return encodeCase("slugReservedByUnreadableClaim", json{{"slug", reserved.slug}});
          },
          [](const ClaimsUnavailable& unavailable) {
            return encodeCase("claimsUnavailable", json{{"copy", unavailable.copy}});
          },
          [](const ClaimsNotSaved&) { return encodeCase("claimsNotSaved"); },
          [](const ParentHasNoDomain& parent) {
            return encodeCase("parentHasNoDomain", json{{"parent", parent.parent}});
          },
          [](const WorktreeLabelHeld& held) {
            return encodeCase("worktreeLabelHeld", json{{"services", held.services}});
          },
      },
      issue);
}

void from_json(const json& value, DomainIssue& issue) {
  if (!value.is_object() || value.size() != 1) {
    throw DecodeError("Invalid number of keys found, expected one.");
  }
  const auto [name, payload] = decodeCase(
      value, {"slugTaken", "emptySlug", "invalidLabels", "slugReservedByUnreadableClaim",
              "claimsUnavailable", "claimsNotSaved", "parentHasNoDomain", "worktreeLabelHeld"});
  if (name == "slugTaken") {
    issue =
        SlugTaken{getRequired<std::string>(payload, "slug"), getRequired<AppID>(payload, "owner"),
                  getOptional<std::string>(payload, "ownerName"),
                  getRequired<std::string>(payload, "ownerPath")};
  } else if (name == "emptySlug") {
    issue = EmptySlug{};
  } else if (name == "invalidLabels") {
    issue = InvalidLabels{getRequired<std::vector<std::string>>(payload, "services")};
  } else if (name == "slugReservedByUnreadableClaim") {
    issue = SlugReservedByUnreadableClaim{getRequired<std::string>(payload, "slug")};
  } else if (name == "claimsUnavailable") {
    issue = ClaimsUnavailable{getRequired<std::string>(payload, "copy")};
  } else if (name == "claimsNotSaved") {
    issue = ClaimsNotSaved{};
  } else if (name == "parentHasNoDomain") {
    issue = ParentHasNoDomain{getRequired<std::string>(payload, "parent")};
  } else {
    issue = WorktreeLabelHeld{getRequired<std::vector<std::string>>(payload, "services")};
  }
}

}  // namespace pierwick
