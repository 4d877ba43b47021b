// decodeConfigRoot: the walk of one configuration document (pierwick.yaml with its overlay
// merged in) into an AppConfig. Issues come in the order of the checks: unknown top-level keys,
// then each top-level key in a fixed order, the services in file order within them. Only a
// root that is not a mapping or a missing name gives no configuration, and even then every
// other key is read so that all issues are reported together.
#pragma once

#include <optional>

#include "core/config/decode_context.h"

namespace pierwick {

std::optional<AppConfig> decodeConfigRoot(const ConfigNode& root, DecodeContext& context);

}  // namespace pierwick
