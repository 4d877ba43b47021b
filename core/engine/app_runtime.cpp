#include "core/engine/app_runtime.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

namespace pierwick {

PierwickError AppRuntime::configError() const {
  std::string message;
  const std::size_t shown = std::min<std::size_t>(issues.size(), 3);
  for (std::size_t index = 0; index < shown; ++index) {
    const ConfigIssue& issue = issues[index];
    if (index > 0) {
      message += "; ";
    }
    message += fmt::format("{}:{}:{}: {}", issue.location.file, issue.location.line,
                           issue.location.column, issue.message);
  }
  if (message.empty()) {
    message = "the config could not be loaded";
  }
  return PierwickError(PierwickError::Code::invalidConfig, std::move(message),
                       {{"issues", std::to_string(issues.size())}});
}

std::string appDisplayName(const std::optional<LibraryEntry>& entry, const AppRuntime& runtime) {
  if (entry && entry->displayName) {
    return *entry->displayName;
  }
  if (runtime.active) {
    return runtime.active->config.name;
  }
  if (runtime.folderMissing && runtime.lastConfigName) {
    return *runtime.lastConfigName;
  }
  return std::filesystem::path(runtime.registered.projectPath).filename().string();
}

}  // namespace pierwick
