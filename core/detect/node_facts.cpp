#include "core/detect/node_facts.h"

#include <array>
#include <set>

#include "core/detect/json_object.h"

namespace pierwick::StackDetector {
namespace {

struct LockFile {
  std::string_view name;
  PackageManager manager;
};

constexpr std::array<LockFile, 5> lockFiles = {{
    {"pnpm-lock.yaml", PackageManager::pnpm},
    {"yarn.lock", PackageManager::yarn},
    {"bun.lock", PackageManager::bun},
    {"bun.lockb", PackageManager::bun},
    {"package-lock.json", PackageManager::npm},
}};

struct FrameworkDependency {
  std::string_view dependency;
  StackKind framework;
};

// In this order: the first present decides (next with vite is Next.js).
constexpr std::array<FrameworkDependency, 9> frameworkDependencies = {{
    {"next", StackKind::nextjs},
    {"nuxt", StackKind::nuxt},
    {"astro", StackKind::astro},
    {"@sveltejs/kit", StackKind::sveltekit},
    {"@remix-run/dev", StackKind::remix},
    {"@react-router/dev", StackKind::reactRouter},
    {"@nestjs/core", StackKind::nestjs},
    {"vite", StackKind::vite},
    {"express", StackKind::express},
}};

std::set<std::string, std::less<>> dependencyNames(const nlohmann::json& manifest) {
  std::set<std::string, std::less<>> names;
  for (const char* key : {"dependencies", "devDependencies"}) {
    const auto found = manifest.find(key);
    if (found != manifest.end() && found->is_object()) {
      for (const auto& [name, version] : found->items()) {
        names.insert(name);
      }
    }
  }
  return names;
}

}  // namespace

PackageManager packageManager(const DetectionFiles& files,
                              std::optional<std::string_view> packageManagerField) {
  for (const LockFile& lock : lockFiles) {
    if (files.source.exists(files.path(lock.name))) {
      return lock.manager;
    }
  }
  for (const LockFile& lock : lockFiles) {
    if (files.source.exists(lock.name)) {
      return lock.manager;
    }
  }
  if (packageManagerField) {
    std::string_view field = *packageManagerField;
    while (field.starts_with('@')) {
      field.remove_prefix(1);
    }
    if (const std::optional<PackageManager> named =
            packageManagerFromRaw(field.substr(0, field.find('@')))) {
      return *named;
    }
  }
  return PackageManager::npm;
}

std::optional<NodeFacts> nodeFacts(const DetectionFiles& files) {
  const std::string manifestPath = files.path("package.json");
  if (!files.source.exists(manifestPath)) {
    return std::nullopt;
  }
  const nlohmann::json manifest =
      jsonObject(files.source.readText(manifestPath, detectionReadLimit).value_or(""))
          .value_or(nlohmann::json::object());

  NodeFacts facts;
  facts.evidence = manifestPath;
  const auto scripts = manifest.find("scripts");
  if (scripts != manifest.end() && scripts->is_object()) {
    for (const auto& [name, command] : scripts->items()) {
      if (command.is_string()) {
        facts.scripts.emplace(name, command.get<std::string>());
      }
    }
  }
  const std::set<std::string, std::less<>> dependencies = dependencyNames(manifest);
  for (const FrameworkDependency& row : frameworkDependencies) {
    if (dependencies.contains(row.dependency)) {
      facts.framework = row.framework;
      break;
    }
  }
  const auto field = manifest.find("packageManager");
  std::optional<std::string_view> fieldText;
  if (field != manifest.end() && field->is_string()) {
    fieldText = field->get_ref<const std::string&>();
  }
  facts.packageManager = packageManager(files, fieldText);
  return facts;
}

}  // namespace pierwick::StackDetector
