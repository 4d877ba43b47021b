#include "core/config/config_loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>

#include <fmt/format.h>

#include "core/base/ascii_case.h"
#include "core/base/sha256.h"
#include "core/base/utf8.h"
#include "core/config/config_document.h"
#include "core/config/decode_context.h"
#include "core/config/service_graph.h"
#include "core/state/atomic_write.h"

namespace pierwick {
namespace {

// The whole file as UTF-8 text, or nothing. Project files come from downloaded repositories too,
// so the read is bounded and never blocks on a pipe or a device.
std::optional<std::string> readConfigText(const std::filesystem::path& path) {
  std::expected<std::string, RegularFileReadError> bytes =
      readRegularFile(path, ConfigNodeLimits::maxBytes, SymbolicLinks::resolve);
  if (!bytes || !isValidUTF8(*bytes)) {
    return std::nullopt;
  }
  return std::move(*bytes);
}

bool somethingExistsAt(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// The limits of parsing keep a load's memory to a small multiple of the file's size, but a load
// on a starved machine must still end as an issue, never as an exception.
ConfigIssue outOfMemory(const std::string& file) {
  return ConfigIssue{SourceLocation{file, 1, 1}, "",
                     "could not load the configuration: out of memory"};
}

ConfigLoadResult loadTrees(const std::string& basePath, std::string_view baseText,
                           const std::optional<std::pair<std::string, std::string_view>>& overlay,
                           ShellMode defaultShell) {
  std::vector<std::string> files = {basePath};
  std::variant<ConfigNode, ConfigIssue> base = ConfigNode::parse(baseText, basePath);
  if (auto* issue = std::get_if<ConfigIssue>(&base)) {
    return std::unexpected(ConfigLoadFailure{{std::move(*issue)}});
  }
  ConfigNode tree = std::get<ConfigNode>(std::move(base));
  if (overlay) {
    std::variant<ConfigNode, ConfigIssue> parsed =
        ConfigNode::parse(overlay->second, overlay->first);
    if (auto* issue = std::get_if<ConfigIssue>(&parsed)) {
      return std::unexpected(ConfigLoadFailure{{std::move(*issue)}});
    }
    tree = ConfigNode::merge(std::get<ConfigNode>(parsed), tree);
    files.push_back(overlay->first);
  }
  ConfigDecoding decoding = decodeAppConfig(tree, basePath, defaultShell);
  if (!decoding.config) {
    return std::unexpected(ConfigLoadFailure{std::move(decoding.issues)});
  }
  std::string revisionHash = sha256Hex(canonicalJSON(json(*decoding.config)));
  // Without a port offset both configurations are the decoded one: one copy, and one move of
  // what can be the largest value of the load.
  AppConfig sourceConfig = *decoding.config;
  return LoadedConfig{
      .config = std::move(*decoding.config),
      .revisionHash = std::move(revisionHash),
      .files = std::move(files),
      .portOffset = 0,
      .sourceConfig = std::move(sourceConfig),
  };
}

template <class Load>
ConfigLoadResult guardedLoad(const std::string& basePath, const Load& load) {
  try {
    return load();
  } catch (const std::bad_alloc&) {
    return std::unexpected(ConfigLoadFailure{{outOfMemory(basePath)}});
  }
}

ConfigLoadResult loadFiles(const std::filesystem::path& baseFile,
                           const std::optional<std::filesystem::path>& overlayFile,
                           ShellMode defaultShell) {
  const std::string basePath = baseFile.string();
  const std::optional<std::string> baseText = readConfigText(baseFile);
  if (!baseText) {
    const char* problem = somethingExistsAt(baseFile) ? "could not be read" : "not found";
    return std::unexpected(ConfigLoadFailure{
        {ConfigIssue{{basePath, 1, 1}, "", fmt::format("config file {}: {}", problem, basePath)}}});
  }
  std::optional<std::string> overlayText;
  if (overlayFile) {
    overlayText = readConfigText(*overlayFile);
  }
  std::optional<std::pair<std::string, std::string_view>> overlay;
  if (overlayText) {
    overlay.emplace(overlayFile->string(), *overlayText);
  }
  return loadTrees(basePath, *baseText, overlay, defaultShell);
}

}  // namespace

std::vector<ConfigIssue> ConfigValidation::all() const {
  std::vector<ConfigIssue> issues = blocking;
  issues.insert(issues.end(), actions.begin(), actions.end());
  return issues;
}

ConfigDecoding decodeAppConfig(const ConfigNode& tree, const std::string& fileName,
                               ShellMode defaultShell) {
  DecodeContext context;
  context.defaultShell = defaultShell;
  std::optional<AppConfig> config = decodeConfigRoot(tree, context);
  ConfigDecoding decoding;
  if (config) {
    std::vector<ConfigIssue> graphIssues =
        serviceGraphIssues(*config, context.keyLocations, fileName);
    context.issues.insert(context.issues.end(), std::make_move_iterator(graphIssues.begin()),
                          std::make_move_iterator(graphIssues.end()));
    decoding.actionIssues = config->actionIssues;
  }
  decoding.issues = std::move(context.issues);
  if (decoding.issues.empty()) {
    decoding.config = std::move(config);
  }
  return decoding;
}

namespace ConfigLoader {

const std::vector<std::string>& configFileNames() {
  static const std::vector<std::string> names = {
      std::string(fileName), localOverlayURL(std::string(fileName)).filename().string()};
  return names;
}

ConfigLoadResult load(const std::filesystem::path& baseFile,
                      const std::optional<std::filesystem::path>& overlayFile,
                      ShellMode defaultShell) {
  return guardedLoad(baseFile.string(),
                     [&] { return loadFiles(baseFile, overlayFile, defaultShell); });
}

ConfigLoadResult loadTexts(std::string_view baseText, const std::string& basePath,
                           const std::optional<std::string>& overlayText,
                           const std::optional<std::string>& overlayPath, ShellMode defaultShell) {
  return guardedLoad(basePath, [&] {
    std::optional<std::pair<std::string, std::string_view>> overlay;
    if (overlayText) {
      overlay.emplace(overlayPath.value_or(localOverlayURL(basePath).string()), *overlayText);
    }
    return loadTrees(basePath, baseText, overlay, defaultShell);
  });
}

ConfigValidation validateText(std::string_view text, const std::string& file,
                              ShellMode defaultShell) {
  try {
    std::variant<ConfigNode, ConfigIssue> parsed = ConfigNode::parse(text, file);
    if (auto* issue = std::get_if<ConfigIssue>(&parsed)) {
      return {{std::move(*issue)}, {}};
    }
    ConfigDecoding decoding = decodeAppConfig(std::get<ConfigNode>(parsed), file, defaultShell);
    return {std::move(decoding.issues), std::move(decoding.actionIssues)};
  } catch (const std::bad_alloc&) {
    return {{outOfMemory(file)}, {}};
  }
}

std::filesystem::path localOverlayURL(const std::filesystem::path& configFile) {
  const std::string name = configFile.filename().string();
  const std::size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot + 1) : "yaml";
  return configFile.parent_path() / (stem + ".local." + extension);
}

bool isConfigFile(std::string_view filePath, std::string_view projectFolder) {
  if (projectFolder.size() > 1 && projectFolder.ends_with('/')) {
    projectFolder.remove_suffix(1);
  }
  const std::size_t slash = filePath.rfind('/');
  if (slash == std::string_view::npos) {
    return false;
  }
  const std::string_view folder = slash == 0 ? filePath.substr(0, 1) : filePath.substr(0, slash);
  if (folder != projectFolder) {
    return false;
  }
  const std::vector<std::string>& names = configFileNames();
  return std::ranges::find(names, asciiLowercased(filePath.substr(slash + 1))) != names.end();
}

}  // namespace ConfigLoader

}  // namespace pierwick
