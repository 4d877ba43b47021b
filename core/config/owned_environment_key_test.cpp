// Tests of the environment names Pierwick keeps for itself.
#include "core/config/owned_environment_key.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

TEST(IsOwnedEnvironmentKey, MatchesNamesAndPrefixesInAnyCase) {
  // The faults worth catching: a comparison in the name's own case, a prefix taken for a whole
  // name (or the reverse), and a name that merely contains an owned one.
  const std::pair<std::string_view, bool> cases[] = {
      {"NODE_OPTIONS", true},
      {"node_options", true},
      {"Pythonpath", true},
      {"PIP_EXTRA_INDEX_URL", true},
      {"env", true},
      {"shell", true},
      {"LD_PRELOAD", true},
      {"dyld_insert_libraries", true},
      {"npm_config_cache", true},
      {"Docker_Host", true},
      {"compose_file", true},
      {"BUILDKIT_PROGRESS", true},
      {"buildx_builder", true},
      {"NODE_OPTIONS_EXTRA", false},
      {"ENVIRONMENT", false},
      {"MY_DOCKER_HOST", false},
      {"LD", false},
      {"DATABASE_URL", false},
      {"PATH", false},
      {"HOME", false},
      {"", false},
  };
  for (const auto& [name, owned] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(isOwnedEnvironmentKey(name), owned);
  }
}

}  // namespace
}  // namespace pierwick
