// The environment variables Pierwick keeps for itself.
#include "core/config/owned_environment_key.h"

#include <algorithm>
#include <array>

#include "core/base/ascii_case.h"

namespace pierwick {
namespace {

constexpr std::array<std::string_view, 17> ownedNames = {"NODE_OPTIONS",
                                                         "NODE_PATH",
                                                         "PYTHONPATH",
                                                         "PYTHONHOME",
                                                         "PYTHONSTARTUP",
                                                         "PYTHONINSPECT",
                                                         "PYTHONBREAKPOINT",
                                                         "PYTHONUSERBASE",
                                                         "PYTHONWARNINGS",
                                                         "PERL5OPT",
                                                         "RUBYOPT",
                                                         "BASH_ENV",
                                                         "ENV",
                                                         "SHELL",
                                                         "GIT_SSH_COMMAND",
                                                         "PIP_INDEX_URL",
                                                         "PIP_EXTRA_INDEX_URL"};

constexpr std::array<std::string_view, 7> ownedPrefixes = {
    "DYLD_", "LD_", "NPM_CONFIG_", "DOCKER_", "COMPOSE_", "BUILDX_", "BUILDKIT_"};

}  // namespace

bool isOwnedEnvironmentKey(std::string_view name) {
  const std::string upper = asciiUppercased(name);
  return std::ranges::find(ownedNames, upper) != ownedNames.end() ||
         std::ranges::any_of(ownedPrefixes, [&upper](std::string_view prefix) {
           return upper.starts_with(prefix);
         });
}

}  // namespace pierwick
