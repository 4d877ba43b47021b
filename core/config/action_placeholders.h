// The placeholders of an open action's target: "{url}", "{url:<service>}" and
// "{port:<service>}" (and "{port}", which validation refuses). Validation and resolution find
// them through this one scan, so that both agree on what a placeholder is. A target comes from
// a project's configuration and may be megabytes long: the scan is one pass, with no
// backtracking and no recursion.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace pierwick {

struct ActionPlaceholder {
  std::size_t begin = 0;  // of the "{"
  std::size_t end = 0;    // just past the "}"
  std::string_view word;  // "url" or "port"
  // What stands between ":" and "}", possibly empty or holding "{"; none without a ":".
  std::optional<std::string_view> service;
};

// The placeholders of `target` from left to right, never overlapping; views into `target`.
std::vector<ActionPlaceholder> findActionPlaceholders(std::string_view target);

}  // namespace pierwick
