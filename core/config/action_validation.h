// ActionValidation: whether an action is well formed, worded as the problems the user sees; and
// ProjectContainment, which keeps paths that a project's files supply inside the project
// folder. Project files may come from a downloaded repository, so a working folder or file
// target that climbs out of the project, or a link inside it that points outside, is refused.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/config/action_config.h"

namespace pierwick {

struct ActionValidation {
  static constexpr std::array<std::string_view, 5> builtInNames = {"start", "stop", "restart",
                                                                   "logs", "open"};

  // The problems of an action, in order: its name, its needs, then its kind when one is given.
  // The service names come as a set: a file may hold thousands of actions and services.
  static std::vector<std::string> validate(std::string_view name,
                                           const std::optional<ActionKind>& kind,
                                           const std::vector<std::string>& needs,
                                           const std::set<std::string>& serviceNames,
                                           bool noServices);
  static std::vector<std::string> checkPlaceholders(std::string_view target,
                                                    const std::set<std::string>& serviceNames,
                                                    bool noServices);
  static bool isValidName(std::string_view name);
  static bool hasInvalidNameCharacter(std::string_view name);

  struct PlaceholderAddress {
    bool operator==(const PlaceholderAddress&) const = default;
  };
  struct NotWebAddress {
    bool operator==(const NotWebAddress&) const = default;
  };
  // A placeholder address ("{url..."), a lower-case scheme, or not a web address.
  using URLSchemeOutcome = std::variant<PlaceholderAddress, std::string, NotWebAddress>;
  static URLSchemeOutcome urlScheme(std::string_view target);
};

struct ContainmentOutside {
  std::string path;
  bool operator==(const ContainmentOutside&) const = default;
};
struct ContainmentNotFound {
  std::string path;
  bool operator==(const ContainmentNotFound&) const = default;
};
using ContainmentFailure = std::variant<ContainmentOutside, ContainmentNotFound>;

// "<path> resolves outside the project", or "Not found".
std::string text(const ContainmentFailure& failure);

struct ProjectContainment {
  // A problem with a relative path, judged on its text alone, or nothing when it is acceptable.
  static std::optional<std::string> check(std::string_view path);
  // The real location of `path` inside `projectFolder`, symbolic links resolved, or why not.
  static std::variant<std::filesystem::path, ContainmentFailure> resolve(
      std::string_view path, const std::filesystem::path& projectFolder);
};

}  // namespace pierwick
