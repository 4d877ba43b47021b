#include "core/config/action_placeholders.h"

#include <array>

namespace pierwick {

std::vector<ActionPlaceholder> findActionPlaceholders(std::string_view target) {
  static constexpr std::array<std::string_view, 2> words = {"url", "port"};
  std::vector<ActionPlaceholder> found;
  std::size_t open = target.find('{');
  while (open != std::string_view::npos) {
    std::optional<ActionPlaceholder> placeholder;
    for (const std::string_view word : words) {
      const std::size_t after = open + 1 + word.size();
      if (target.substr(open + 1).starts_with(word) && after < target.size()) {
        if (target[after] == '}') {
          placeholder = ActionPlaceholder{open, after + 1, target.substr(open + 1, word.size()),
                                          std::nullopt};
        } else if (target[after] == ':') {
          const std::size_t close = target.find('}', after + 1);
          if (close == std::string_view::npos) {
            // Every placeholder ends with a "}": none can follow.
            return found;
          }
          placeholder = ActionPlaceholder{open, close + 1, target.substr(open + 1, word.size()),
                                          target.substr(after + 1, close - after - 1)};
        }
      }
    }
    if (placeholder) {
      found.push_back(*placeholder);
      open = target.find('{', placeholder->end);
    } else {
      open = target.find('{', open + 1);
    }
  }
  return found;
}

}  // namespace pierwick
