// ConfigLoader: a project's pierwick.yaml, with the pierwick.local.yaml overlay beside it merged
// over it, becomes one configuration free of issues (LoadedConfig) or the list of every issue
// that prevents it. A LoadedConfig also carries the revision hash of the configuration, which the
// rest of the system keys on; the fingerprint the user approves is the trust layer's
// (ExecutableSurface::of a LoadedConfig). The same pipeline works on texts held in memory, for
// previews, and can merely validate a text. Nothing here throws: every problem comes back as
// located issues.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/app_config.h"
#include "core/config/config_node.h"

namespace pierwick {

struct LoadedConfig {
  AppConfig config;          // what runs: the decoded configuration with the port offset applied
  std::string revisionHash;  // SHA-256 of config's canonical JSON, lower-case hex
  std::vector<std::string> files;  // the base file, then the overlay when one was merged
  int portOffset = 0;
  AppConfig sourceConfig;  // as the files give it, before the port offset
  bool operator==(const LoadedConfig&) const = default;
};

struct ConfigLoadFailure {
  std::vector<ConfigIssue> issues;  // never empty
  bool operator==(const ConfigLoadFailure&) const = default;
};

using ConfigLoadResult = std::expected<LoadedConfig, ConfigLoadFailure>;

struct ConfigValidation {
  std::vector<ConfigIssue> blocking;  // make the configuration unusable
  std::vector<ConfigIssue> actions;   // reported, but block nothing

  std::vector<ConfigIssue> all() const;
  bool operator==(const ConfigValidation&) const = default;
};

// What decoding one tree gives: the configuration (none when any issue outside the actions
// section was found), the issues in the order found, and the actions section's problems.
struct ConfigDecoding {
  std::optional<AppConfig> config;
  std::vector<ConfigIssue> issues;
  std::vector<ConfigIssue> actionIssues;
};

// Decodes the document and runs the service graph checks. `fileName` places the graph issues
// that have no recorded location.
ConfigDecoding decodeAppConfig(const ConfigNode& tree, const std::string& fileName,
                               ShellMode defaultShell);

namespace ConfigLoader {

inline constexpr std::string_view fileName = "pierwick.yaml";

// The project's configuration file names, lower case: "pierwick.yaml", "pierwick.local.yaml".
const std::vector<std::string>& configFileNames();

// Reads both files now; an overlay that is missing or unreadable is simply absent.
ConfigLoadResult load(const std::filesystem::path& baseFile,
                      const std::optional<std::filesystem::path>& overlayFile,
                      ShellMode defaultShell);
// The same on texts: an overlay given without a path takes the base's overlay path.
ConfigLoadResult loadTexts(std::string_view baseText, const std::string& basePath,
                           const std::optional<std::string>& overlayText,
                           const std::optional<std::string>& overlayPath, ShellMode defaultShell);
ConfigValidation validateText(std::string_view text, const std::string& file,
                              ShellMode defaultShell);

// "pierwick.yaml" → "pierwick.local.yaml", "app.yml" → "app.local.yml", "a.b.yaml" →
// "a.b.local.yaml", "name" → "name.local.yaml", in the same folder.
std::filesystem::path localOverlayURL(const std::filesystem::path& configFile);
// True for pierwick.yaml or pierwick.local.yaml, in any letter case, directly in the folder.
bool isConfigFile(std::string_view filePath, std::string_view projectFolder);

}  // namespace ConfigLoader

}  // namespace pierwick
