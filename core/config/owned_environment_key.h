// The environment variables Pierwick keeps for itself: names that change how the runtimes,
// package managers, shells and Docker it sets up behave. No fix may set them, and a service that
// sets them does not run outside the sandbox. Names compare in ASCII upper case, so
// "npm_config_cache" is owned through "NPM_CONFIG_".
#pragma once

#include <string_view>

namespace pierwick {

bool isOwnedEnvironmentKey(std::string_view name);

}  // namespace pierwick
