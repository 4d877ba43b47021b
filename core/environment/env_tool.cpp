#include "core/environment/env_tool.h"

#include <string>

#include "core/base/json.h"

namespace pierwick {
namespace {

struct ToolNames {
  std::string_view raw;
  std::string_view label;
  std::string_view binary;
};

constexpr std::array<ToolNames, 6> names{{
    {"node", "Node", "node"},
    {"npm", "npm", "npm"},
    {"pnpm", "pnpm", "pnpm"},
    {"yarn", "Yarn", "yarn"},
    {"python", "Python", "python3"},
    {"ruby", "Ruby", "ruby"},
}};

const ToolNames& namesOf(EnvTool tool) { return names[static_cast<std::size_t>(tool)]; }

}  // namespace

std::string_view rawValue(EnvTool tool) { return namesOf(tool).raw; }

std::optional<EnvTool> envToolFromRaw(std::string_view text) {
  for (const EnvTool tool : allEnvTools) {
    if (rawValue(tool) == text) {
      return tool;
    }
  }
  return std::nullopt;
}

std::string_view label(EnvTool tool) { return namesOf(tool).label; }

std::string_view binary(EnvTool tool) { return namesOf(tool).binary; }

void to_json(json& value, const EnvTool& tool) { value = rawValue(tool); }

void from_json(const json& value, EnvTool& tool) {
  const std::string text = value.get<std::string>();
  const std::optional<EnvTool> known = envToolFromRaw(text);
  if (!known) {
    throw DecodeError("unknown tool \"" + text + "\"");
  }
  tool = *known;
}

}  // namespace pierwick
