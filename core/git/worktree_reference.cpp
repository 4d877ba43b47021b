#include "core/git/worktree_reference.h"

#include <algorithm>
#include <filesystem>

#include "core/base/ascii_case.h"
#include "core/config/domain_naming.h"

namespace pierwick {
namespace {

bool namesProject(const WorktreeReferenceApp& app, const std::string& project) {
  return asciiLowercased(app.name) == project || DomainNaming::slug(app.name) == project ||
         asciiLowercased(std::filesystem::path(app.projectPath).filename().string()) == project;
}

}  // namespace

std::vector<std::string> WorktreeReference::matches(std::string_view reference,
                                                    const std::vector<WorktreeReferenceApp>& apps) {
  const std::size_t at = reference.rfind('@');
  if (at == std::string_view::npos) {
    return {};
  }
  const std::string project = asciiLowercased(reference.substr(0, at));
  const std::string label = asciiLowercased(reference.substr(at + 1));
  if (project.empty() || label.empty()) {
    return {};
  }
  std::vector<AppID> parents;
  for (const WorktreeReferenceApp& app : apps) {
    if (!app.worktree && namesProject(app, project)) {
      parents.push_back(app.id);
    }
  }
  std::vector<std::string> paths;
  for (const WorktreeReferenceApp& app : apps) {
    if (app.worktree && app.worktree->label == label &&
        std::find(parents.begin(), parents.end(), app.worktree->parent) != parents.end()) {
      paths.push_back(app.projectPath);
    }
  }
  return paths;
}

std::optional<std::string> WorktreeReference::resolve(
    std::string_view reference, const std::vector<WorktreeReferenceApp>& apps) {
  std::vector<std::string> paths = matches(reference, apps);
  if (paths.size() != 1) {
    return std::nullopt;
  }
  return std::move(paths.front());
}

}  // namespace pierwick
