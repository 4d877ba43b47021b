// The tool versions a project folder asks for: RequirementScanner finds the nearest of ten
// requirement files (.nvmrc, .tool-versions, mise.toml, package.json, pyproject.toml, Gemfile...)
// between a folder and the project root, reads each that is small enough and turns its entries
// into ToolRequirement values with file and line. Files only: no process, no state, no throws.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json_fwd.h"
#include "core/environment/env_tool.h"
#include "core/environment/project_files.h"
#include "core/environment/version_spec.h"

namespace pierwick {

struct ToolRequirement {
  EnvTool tool = EnvTool::node;
  VersionSpec spec;
  std::string source;  // relative to the project root as found, or absolute
  std::optional<int> line;
  std::string raw;  // the value as written

  // "package.json", ".tool-versions:2"
  std::string location() const;
  bool operator==(const ToolRequirement&) const = default;
};

struct ScannedRequirements {
  std::vector<ToolRequirement> requirements;
  std::vector<std::string> files;  // the requirement files read, in file-list order

  // The distinct tools of the requirements, in EnvTool order.
  std::vector<EnvTool> tools() const;
  bool operator==(const ScannedRequirements&) const = default;
};

void to_json(json& value, const ToolRequirement& requirement);
void from_json(const json& value, ToolRequirement& requirement);

namespace RequirementScanner {

inline constexpr std::uint64_t maxFileBytes = 262144;

// The ten requirement file names, in the order they are read.
const std::array<std::string_view, 10>& fileNames();
// "apps/web" → "apps/web", "apps", "."; an absolute path or one beginning with ".." alone.
std::vector<std::string> searchFolders(std::string_view folder);
// The nearest file of that name from `folder` up to the root that is not a folder.
std::optional<std::string> locate(std::string_view name, const ProjectFiles& files,
                                  std::string_view folder);
// A regular UTF-8 file of at most maxFileBytes, or none.
std::optional<std::string> readText(const std::string& path, const ProjectFiles& files);
std::vector<ToolRequirement> parse(std::string_view name, std::string_view text,
                                   const std::string& path);
// The lines with something left before their first "#", trimmed, numbered from 1.
std::vector<std::pair<int, std::string_view>> contentLines(std::string_view text);
ScannedRequirements scan(const ProjectFiles& files, std::string_view folder);

}  // namespace RequirementScanner
}  // namespace pierwick
