// ProcessRef: one process named for the user, as port conflicts and metrics show it.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/json.h"

namespace pierwick {

struct ProcessRef {
  std::int32_t pid = 0;
  std::string name;
  bool operator==(const ProcessRef&) const = default;
};

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ProcessRef, pid, name)

}  // namespace pierwick
