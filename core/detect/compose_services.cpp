#include "core/detect/compose_services.h"

#include <algorithm>
#include <array>

namespace pierwick {
namespace {

std::optional<ConfigNode> parsedCompose(std::string_view text) {
  std::variant<ConfigNode, ConfigIssue> parsed = ConfigNode::parse(text, "compose");
  if (ConfigNode* root = std::get_if<ConfigNode>(&parsed)) {
    return std::move(*root);
  }
  return std::nullopt;
}

const ConfigNode* firstValue(const ConfigMapping& mapping, std::string_view key) {
  for (const ConfigEntry& entry : mapping.entries) {
    if (entry.key == key) {
      return &entry.value;
    }
  }
  return nullptr;
}

std::optional<std::string> nonNullText(const ConfigNode& node) {
  if (const ConfigScalar* scalar = node.scalar(); scalar && !scalar->isNull) {
    return scalar->text;
  }
  return std::nullopt;
}

bool hasKey(const std::vector<const ConfigEntry*>& entries, const std::string& key) {
  return std::any_of(entries.begin(), entries.end(),
                     [&key](const ConfigEntry* entry) { return entry->key == key; });
}

// The mapping's entries with its merge keys applied: its own keys first, then those of each
// merged mapping (earlier ones first) that are not there yet.
void addMergedEntries(const ConfigMapping& mapping, std::vector<const ConfigEntry*>& entries) {
  for (const ConfigEntry& entry : mapping.entries) {
    if (entry.key != "<<" && !hasKey(entries, entry.key)) {
      entries.push_back(&entry);
    }
  }
  const ConfigNode* merge = firstValue(mapping, "<<");
  if (merge == nullptr) {
    return;
  }
  if (const ConfigMapping* merged = merge->mapping()) {
    addMergedEntries(*merged, entries);
  } else if (const ConfigSequence* list = merge->sequence()) {
    for (const ConfigNode& item : list->items) {
      if (const ConfigMapping* listed = item.mapping()) {
        addMergedEntries(*listed, entries);
      }
    }
  }
}

// The folder's components and then the context's, resolved; nothing once a ".." would leave the
// project, even if a later component came back in: on disk that is another folder.
std::optional<std::string> resolvedInsideProject(std::string_view folder,
                                                 std::string_view context) {
  std::vector<std::string> components;
  std::string path = folder == "." ? std::string() : std::string(folder);
  path += "/";
  path += context;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    if (component == "..") {
      if (components.empty()) {
        return std::nullopt;
      }
      components.pop_back();
    } else if (!component.empty() && component != ".") {
      components.emplace_back(component);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  if (components.empty()) {
    return ".";
  }
  std::string resolved = components.front();
  for (std::size_t index = 1; index < components.size(); ++index) {
    resolved += "/" + components[index];
  }
  return resolved;
}

const ConfigMapping* topMapping(const std::optional<ConfigNode>& root) {
  return root ? root->mapping() : nullptr;
}

bool hasInclude(const std::optional<ConfigNode>& root) {
  const ConfigMapping* top = topMapping(root);
  return top != nullptr && firstValue(*top, "include") != nullptr;
}

}  // namespace

std::vector<int> ComposeService::publishedPorts() const {
  std::vector<int> found;
  for (const ComposePortMapping& mapping : ports) {
    const auto* port = std::get_if<ComposePortMapping::Port>(&mapping.published);
    if (port && std::find(found.begin(), found.end(), port->number) == found.end()) {
      found.push_back(port->number);
    }
  }
  return found;
}

std::vector<ComposePortMapping> composePorts(const ConfigNode& node) {
  std::vector<ComposePortMapping> ports;
  const ConfigSequence* list = node.sequence();
  if (list == nullptr) {
    return ports;
  }
  for (const ConfigNode& item : list->items) {
    if (const std::optional<std::string> shortForm = nonNullText(item)) {
      ports.push_back(ComposePortMapping::parseShort(*shortForm));
    } else if (const ConfigMapping* mapping = item.mapping()) {
      std::vector<std::pair<std::string, std::string>> pairs;
      for (const ConfigEntry& entry : mapping->entries) {
        if (const std::optional<std::string> value = nonNullText(entry.value)) {
          pairs.emplace_back(entry.key, *value);
        }
      }
      ports.push_back(ComposePortMapping::parseLong(pairs));
    }
  }
  return ports;
}

std::vector<std::string> composeNames(const ConfigNode& node) {
  std::vector<std::string> names;
  if (const std::optional<std::string> text = nonNullText(node)) {
    names.push_back(*text);
  } else if (const ConfigSequence* list = node.sequence()) {
    for (const ConfigNode& item : list->items) {
      if (const std::optional<std::string> itemText = nonNullText(item)) {
        names.push_back(*itemText);
      }
    }
  } else if (const ConfigMapping* mapping = node.mapping()) {
    for (const ConfigEntry& entry : mapping->entries) {
      names.push_back(entry.key);
    }
  }
  return names;
}

std::map<std::string, std::string> composeEnvironment(const ConfigNode& node) {
  std::map<std::string, std::string> environment;
  if (const ConfigMapping* mapping = node.mapping()) {
    for (const ConfigEntry& entry : mapping->entries) {
      if (const ConfigScalar* scalar = entry.value.scalar()) {
        environment[entry.key] = scalar->isNull ? std::string() : scalar->text;
      }
    }
  } else if (const ConfigSequence* list = node.sequence()) {
    for (const ConfigNode& item : list->items) {
      const std::optional<std::string> text = nonNullText(item);
      const std::size_t equals = text ? text->find('=') : std::string::npos;
      if (equals != std::string::npos) {
        environment[text->substr(0, equals)] = text->substr(equals + 1);
      }
    }
  }
  return environment;
}

std::vector<std::string> composeEnvFiles(const ConfigNode& node) {
  std::vector<std::string> files;
  if (const std::optional<std::string> text = nonNullText(node)) {
    files.push_back(*text);
  } else if (const ConfigSequence* list = node.sequence()) {
    for (const ConfigNode& item : list->items) {
      if (const std::optional<std::string> itemText = nonNullText(item)) {
        files.push_back(*itemText);
      } else if (const ConfigMapping* mapping = item.mapping()) {
        const ConfigNode* path = firstValue(*mapping, "path");
        if (path != nullptr && nonNullText(*path)) {
          files.push_back(*nonNullText(*path));
        }
      }
    }
  }
  return files;
}

std::optional<std::string> composeBuildContext(const ConfigNode& node, std::string_view folder) {
  std::string context = ".";
  if (const ConfigMapping* mapping = node.mapping()) {
    const ConfigNode* value = firstValue(*mapping, "context");
    if (value != nullptr && nonNullText(*value)) {
      context = *nonNullText(*value);
    }
  } else if (const std::optional<std::string> text = nonNullText(node)) {
    context = *text;
  } else {
    return std::nullopt;
  }
  // A remote context builds from a repository; an absolute one from that host path, which no
  // project folder names.
  if (context.find("://") != std::string::npos || context.starts_with('/')) {
    return std::nullopt;
  }
  return resolvedInsideProject(folder, context);
}

ComposeService composeService(const ConfigEntry& entry, std::string_view folder) {
  ComposeService service;
  service.name = entry.key;
  const ConfigMapping* mapping = entry.value.mapping();
  if (mapping == nullptr) {
    return service;
  }
  std::vector<const ConfigEntry*> entries;
  addMergedEntries(*mapping, entries);
  for (const ConfigEntry* setting : entries) {
    const std::string& key = setting->key;
    const ConfigNode& value = setting->value;
    if (key == "image") {
      service.image = nonNullText(value);
    } else if (key == "ports") {
      service.ports = composePorts(value);
    } else if (key == "depends_on") {
      service.dependsOn = composeNames(value);
    } else if (key == "build") {
      service.buildContext = composeBuildContext(value, folder);
    } else if (key == "environment") {
      service.environment = composeEnvironment(value);
    } else if (key == "env_file") {
      service.envFiles = composeEnvFiles(value);
    } else if (key == "profiles") {
      service.profiles = composeNames(value);
    } else if (key == "extends") {
      service.extends = true;
    } else if (key == "network_mode") {
      service.networkMode = nonNullText(value);
    }
  }
  return service;
}

namespace {

std::vector<ComposeService> servicesOf(const std::optional<ConfigNode>& root,
                                       std::string_view folder) {
  const ConfigMapping* top = topMapping(root);
  const ConfigNode* services = top ? firstValue(*top, "services") : nullptr;
  if (services == nullptr || services->mapping() == nullptr) {
    return {};
  }
  std::vector<ComposeService> found;
  for (const ConfigEntry& entry : services->mapping()->entries) {
    found.push_back(composeService(entry, folder));
  }
  return found;
}

}  // namespace

std::vector<ComposeService> composeServices(std::string_view text, std::string_view folder) {
  return servicesOf(parsedCompose(text), folder);
}

bool composeHasInclude(std::string_view text) { return hasInclude(parsedCompose(text)); }

namespace StackDetector {

std::optional<ComposeFacts> composeFacts(const DetectionFiles& files) {
  static constexpr std::array<std::string_view, 4> names = {
      "compose.yaml", "compose.yml", "docker-compose.yaml", "docker-compose.yml"};
  for (const std::string_view name : names) {
    ComposeFacts facts;
    facts.evidence = files.path(name);
    if (!files.source.exists(facts.evidence)) {
      continue;
    }
    if (const auto text = files.source.readText(facts.evidence, detectionReadLimit)) {
      const std::optional<ConfigNode> root = parsedCompose(*text);
      facts.services = servicesOf(root, files.folder);
      facts.includes = hasInclude(root);
    }
    return facts;
  }
  return std::nullopt;
}

}  // namespace StackDetector
}  // namespace pierwick
