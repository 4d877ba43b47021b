// ToolProbeScript: the one script a login shell runs to say, for each tool, where `command -v`
// finds it and what its "--version" prints, between marker lines; and the reading of its output,
// where everything outside the markers (banners, prompts, colour codes of start-up files) is cut
// away. Pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/duration.h"
#include "core/base/json_fwd.h"
#include "core/environment/env_tool.h"
#include "core/environment/tool_version.h"

namespace pierwick {

// What the shell reported for one tool. Nothing at all: the shell did not find it.
struct ToolProbeResult {
  std::optional<std::string> path;  // what `command -v` printed, when a path
  std::optional<ToolVersion> version;
  std::optional<std::string> error;  // why no version was read

  bool found() const { return path || version || error; }
  bool operator==(const ToolProbeResult&) const = default;
};

void to_json(json& value, const ToolProbeResult& result);
void from_json(const json& value, ToolProbeResult& result);

using ToolProbeResults = std::map<EnvTool, ToolProbeResult>;

struct ProbeFinished {
  ToolProbeResults results;  // one per requested tool
  bool operator==(const ProbeFinished&) const = default;
};
struct ProbeTimedOut {
  Duration timeout;
  bool operator==(const ProbeTimedOut&) const = default;
};
struct ProbeFailed {
  std::string message;
  bool operator==(const ProbeFailed&) const = default;
};
using ToolProbeOutcome = std::variant<ProbeFinished, ProbeTimedOut, ProbeFailed>;

namespace ToolProbeScript {

inline constexpr std::string_view endMarker = "__PIERWICK_PROBE_END__";
inline constexpr std::string_view okMarker = "__PIERWICK_OK__";

// "__PIERWICK_PROBE_python__": the tool's raw value, not its command.
std::string marker(EnvTool tool);
std::string script(const std::vector<EnvTool>& tools);
// The results of every requested tool, or none when the output lacks the end marker.
std::optional<ToolProbeResults> parse(std::string_view output, const std::vector<EnvTool>& tools);
// `text` without terminal colour and cursor sequences (ESC "[" parameters, intermediates, final).
std::string withoutEscapeSequences(std::string_view text);

}  // namespace ToolProbeScript
}  // namespace pierwick
