// Helpers of the configuration tests: decode a text as a document, and show issues compactly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/config/config_document.h"
#include "core/config/config_node.h"
#include "core/config/service_graph.h"

namespace pierwick::test {

inline ConfigNode parseOrFail(std::string_view text, const std::string& file = "pierwick.yaml") {
  auto result = ConfigNode::parse(text, file);
  if (const auto* issue = std::get_if<ConfigIssue>(&result)) {
    ADD_FAILURE() << issue->description();
    return ConfigNode(ConfigMapping{});
  }
  return std::get<ConfigNode>(result);
}

struct Decoded {
  std::optional<AppConfig> config;
  DecodeContext context;
};

inline Decoded decodeDocument(std::string_view text,
                              ShellMode defaultShell = ShellMode::interactiveLogin) {
  Decoded decoded;
  decoded.context.defaultShell = defaultShell;
  decoded.config = decodeConfigRoot(parseOrFail(text), decoded.context);
  return decoded;
}

// "line:col path: message" for each issue.
inline std::vector<std::string> located(const std::vector<ConfigIssue>& issues) {
  std::vector<std::string> lines;
  for (const ConfigIssue& issue : issues) {
    lines.push_back(fmt::format("{}:{} {}: {}", issue.location.line, issue.location.column,
                                issue.path, issue.message));
  }
  return lines;
}

inline std::vector<std::string> messages(const std::vector<ConfigIssue>& issues) {
  std::vector<std::string> lines;
  for (const ConfigIssue& issue : issues) {
    lines.push_back(issue.message);
  }
  return lines;
}

}  // namespace pierwick::test
