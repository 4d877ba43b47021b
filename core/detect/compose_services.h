// The services of a docker compose file, with what matters for starting and reaching them, read
// from one file's text as written: no variables resolved, no extension or include files read, no
// profiles applied. Merge keys ("<<") are applied, as docker compose applies them, so an image or
// ports shared through an anchor are kept.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config_node.h"
#include "core/detect/compose_port_mapping.h"
#include "core/detect/detection_files.h"

namespace pierwick {

struct ComposeService {
  std::string name;
  std::optional<std::string> image;
  std::vector<ComposePortMapping> ports;  // every entry, usable or not
  std::vector<std::string> dependsOn;
  // The build folder relative to the project root ("." for the root); absent for a remote
  // context, an absolute one, or one that leads out of the project.
  std::optional<std::string> buildContext;
  std::map<std::string, std::string> environment;
  std::vector<std::string> envFiles;
  std::vector<std::string> profiles;
  bool extends = false;
  std::optional<std::string> networkMode;

  bool operator==(const ComposeService&) const = default;

  // The distinct single host ports of its mappings, in order of first appearance.
  std::vector<int> publishedPorts() const;
};

struct ComposeFacts {
  std::string evidence;  // the compose file's path
  std::vector<ComposeService> services;
  bool includes = false;  // a top-level "include": services of other files are not read

  bool operator==(const ComposeFacts&) const = default;
};

// The services of `text`, in file order; nothing for a text that does not parse or has no
// "services" mapping. `folder` is the compose file's folder ("." for the root).
std::vector<ComposeService> composeServices(std::string_view text, std::string_view folder);
bool composeHasInclude(std::string_view text);
ComposeService composeService(const ConfigEntry& entry, std::string_view folder);
std::vector<ComposePortMapping> composePorts(const ConfigNode& node);
std::vector<std::string> composeNames(const ConfigNode& node);
std::map<std::string, std::string> composeEnvironment(const ConfigNode& node);
std::vector<std::string> composeEnvFiles(const ConfigNode& node);
std::optional<std::string> composeBuildContext(const ConfigNode& node, std::string_view folder);

namespace StackDetector {

// The folder's compose.yaml, compose.yml, docker-compose.yaml or docker-compose.yml, the first
// that exists.
std::optional<ComposeFacts> composeFacts(const DetectionFiles& files);

}  // namespace StackDetector
}  // namespace pierwick
