// EnvTool: the six tools whose versions the environment check knows, in their sort order, with
// the names they are shown and run under.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/base/json_fwd.h"

namespace pierwick {

enum class EnvTool { node, npm, pnpm, yarn, python, ruby };

inline constexpr std::array<EnvTool, 6> allEnvTools{EnvTool::node, EnvTool::npm,    EnvTool::pnpm,
                                                    EnvTool::yarn, EnvTool::python, EnvTool::ruby};

// "node", "python"...: the stored form.
std::string_view rawValue(EnvTool tool);
std::optional<EnvTool> envToolFromRaw(std::string_view text);
// "Node", "Yarn", "Python"...
std::string_view label(EnvTool tool);
// The command the shell runs: python's is "python3".
std::string_view binary(EnvTool tool);

void to_json(json& value, const EnvTool& tool);
void from_json(const json& value, EnvTool& tool);

}  // namespace pierwick
