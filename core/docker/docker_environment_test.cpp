// Tests of the environment names that keep a Docker part inside the sandbox.
#include "core/docker/docker_environment.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

TEST(DockerEnvironment, DockerKeysAreTheOnesThatSteerDockerAndTheOwnedOnes) {
  const std::pair<std::string_view, bool> cases[] = {
      {"docker_host", true},   {"Compose_File", true},
      {"home", true},          {"XDG_config_home", true},
      {"zdotdir", true},       {"BuildKit_Host", true},
      {"buildx_config", true}, {"node_options", true},
      {"Ld_Preload", true},    {"HOMEBREW_PREFIX", false},
      {"MY_HOME", false},      {"DATABASE_URL", false},
      {"PATH", false},
  };
  for (const auto& [key, steers] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(DockerEnvironment::isDockerKey(key), steers);
  }
}

}  // namespace
}  // namespace pierwick
