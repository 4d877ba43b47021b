// An app's secret environment from its two layers: the values set in the settings, with the
// values its services' own secrets set laid over them. Values never leave memory; the caller logs
// only the overridden names.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace pierwick {

enum class SecretLayer { settings, services };

struct MergedSecretEnvironment {
  std::map<std::string, std::string> environment;
  std::vector<std::string> overridden;  // names both layers set, ascending
};

MergedSecretEnvironment mergedSecretEnvironment(
    const std::map<SecretLayer, std::map<std::string, std::string>>& layers);

}  // namespace pierwick
