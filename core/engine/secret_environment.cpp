#include "core/engine/secret_environment.h"

namespace pierwick {

MergedSecretEnvironment mergedSecretEnvironment(
    const std::map<SecretLayer, std::map<std::string, std::string>>& layers) {
  MergedSecretEnvironment merged;
  if (const auto settings = layers.find(SecretLayer::settings); settings != layers.end()) {
    merged.environment = settings->second;
  }
  const auto services = layers.find(SecretLayer::services);
  if (services == layers.end()) {
    return merged;
  }
  for (const auto& [name, value] : services->second) {
    // The map iterates in ascending order, so the list comes out sorted.
    if (merged.environment.contains(name)) {
      merged.overridden.push_back(name);
    }
    merged.environment.insert_or_assign(name, value);
  }
  return merged;
}

}  // namespace pierwick
