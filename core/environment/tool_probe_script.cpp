#include "core/environment/tool_probe_script.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

constexpr std::string_view markerPrefix = "__PIERWICK_PROBE_";
constexpr std::size_t errorLimit = 200;

bool inRange(char byte, char low, char high) { return byte >= low && byte <= high; }

// The first `limit` characters of UTF-8 text, never splitting a character.
std::string firstCharacters(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
      ++at;
    }
  }
  return std::string(text.substr(0, at));
}

std::vector<std::string> cleanLines(std::string_view output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) {
      end = output.size();
    }
    const std::string line =
        ToolProbeScript::withoutEscapeSequences(output.substr(start, end - start));
    lines.emplace_back(trimmedOfBreaks(line));
    start = end + 1;
  }
  return lines;
}

ToolProbeResult resultOf(EnvTool tool, const std::vector<std::string>& lines, std::size_t endLine) {
  const std::string toolMarker = ToolProbeScript::marker(tool);
  std::optional<std::size_t> markerLine;
  for (std::size_t index = 0; index < endLine; ++index) {
    if (lines[index] == toolMarker) {
      markerLine = index;
    }
  }
  if (!markerLine) {
    return {};
  }
  bool ok = false;
  std::vector<std::string_view> rest;
  for (std::size_t index = *markerLine + 1; index < endLine; ++index) {
    const std::string& line = lines[index];
    if (line.starts_with(markerPrefix)) {
      break;
    }
    if (line == ToolProbeScript::okMarker) {
      ok = true;
    } else if (!line.empty()) {
      rest.push_back(line);
    }
  }
  if (rest.empty()) {
    return {};
  }
  const std::string command(binary(tool));
  ToolProbeResult result;
  // bash started by its absolute path names itself in its complaints ("/bin/bash: line 1: pnpm:
  // command not found"), so a line that begins with "/" is a path only without ": " in it.
  if (rest.front().starts_with('/') && rest.front().find(": ") == std::string_view::npos) {
    result.path = std::string(rest.front());
  } else if (rest.front() != command && !rest.front().starts_with("alias " + command + "=")) {
    return {};
  }
  const std::span<const std::string_view> tail(rest.begin() + 1, rest.end());
  if (ok) {
    for (const std::string_view line : tail) {
      if (std::optional<ToolVersion> version = ToolVersion::parse(line)) {
        result.version = std::move(version);
        return result;
      }
    }
  }
  result.error = tail.empty() ? fmt::format("`{} --version` failed", command)
                              : firstCharacters(tail.back(), errorLimit);
  return result;
}

}  // namespace

void to_json(json& value, const ToolProbeResult& result) {
  value = json::object();
  putOptional(value, "path", result.path);
  putOptional(value, "version", result.version);
  putOptional(value, "error", result.error);
}

void from_json(const json& value, ToolProbeResult& result) {
  result.path = getOptional<std::string>(value, "path");
  result.version = getOptional<ToolVersion>(value, "version");
  result.error = getOptional<std::string>(value, "error");
}

namespace ToolProbeScript {

std::string marker(EnvTool tool) { return fmt::format("{}{}__", markerPrefix, rawValue(tool)); }

std::string script(const std::vector<EnvTool>& tools) {
  std::vector<std::string> parts;
  for (const EnvTool tool : tools) {
    const std::string_view command = binary(tool);
    parts.push_back(
        fmt::format("printf '\\n{}\\n'; command -v {}; {} --version 2>&1 && printf "
                    "'\\n{}\\n'",
                    marker(tool), command, command, okMarker));
  }
  parts.push_back(fmt::format("printf '\\n{}\\n'", endMarker));
  return fmt::format("{}", fmt::join(parts, "; "));
}

std::optional<ToolProbeResults> parse(std::string_view output, const std::vector<EnvTool>& tools) {
  const std::vector<std::string> lines = cleanLines(output);
  const auto end = std::find(lines.rbegin(), lines.rend(), endMarker);
  if (end == lines.rend()) {
    return std::nullopt;
  }
  const std::size_t endLine = static_cast<std::size_t>(lines.rend() - end) - 1;
  ToolProbeResults results;
  for (const EnvTool tool : tools) {
    results[tool] = resultOf(tool, lines, endLine);
  }
  return results;
}

std::string withoutEscapeSequences(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  std::size_t index = 0;
  while (index < text.size()) {
    if (text[index] == '\x1B' && index + 1 < text.size() && text[index + 1] == '[') {
      std::size_t at = index + 2;
      while (at < text.size() &&
             (inRange(text[at], '0', '9') || text[at] == ';' || text[at] == '?')) {
        ++at;
      }
      while (at < text.size() && inRange(text[at], ' ', '/')) {
        ++at;
      }
      if (at < text.size() && inRange(text[at], '@', '~')) {
        index = at + 1;
        continue;
      }
    }
    kept.push_back(text[index]);
    ++index;
  }
  return kept;
}

}  // namespace ToolProbeScript
}  // namespace pierwick
