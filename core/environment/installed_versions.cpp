#include "core/environment/installed_versions.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> managerNames{{
    {"nvm", "nvm"},
    {"fnm", "fnm"},
    {"asdf", "asdf"},
    {"mise", "mise"},
    {"pyenv", "pyenv"},
    {"rbenv", "rbenv"},
    {"chruby", "chruby"},
    {"homebrew", "Homebrew"},
    {"system", "Linux"},
}};

struct InstallFolder {
  VersionManager manager;
  std::string path;
};

}  // namespace

std::string_view rawValue(VersionManager manager) {
  return managerNames[static_cast<std::size_t>(manager)].first;
}

std::string_view label(VersionManager manager) {
  return managerNames[static_cast<std::size_t>(manager)].second;
}

std::optional<VersionManager> owningManager(std::string_view path) {
  constexpr std::array<std::pair<std::string_view, VersionManager>, 8> inside{{
      {"/.nvm/", VersionManager::nvm},
      {"/fnm/", VersionManager::fnm},
      {"/fnm_multishells/", VersionManager::fnm},
      {"/.asdf/", VersionManager::asdf},
      {"/mise/", VersionManager::mise},
      {"/.pyenv/", VersionManager::pyenv},
      {"/.rbenv/", VersionManager::rbenv},
      {"/.rubies/", VersionManager::chruby},
  }};
  for (const auto& [part, manager] : inside) {
    if (path.find(part) != std::string_view::npos) {
      return manager;
    }
  }
  // /usr/local holds hand installs on Linux, not Homebrew's.
  if (path.starts_with("/home/linuxbrew/.linuxbrew/") || path.starts_with("/opt/homebrew/")) {
    return VersionManager::homebrew;
  }
  if (path.starts_with("/usr/bin/") || path.starts_with("/bin/")) {
    return VersionManager::system;
  }
  return std::nullopt;
}

void to_json(json& value, const VersionManager& manager) { value = rawValue(manager); }

void from_json(const json& value, VersionManager& manager) {
  const std::string text = value.get<std::string>();
  for (std::size_t index = 0; index < managerNames.size(); ++index) {
    if (managerNames[index].first == text) {
      manager = static_cast<VersionManager>(index);
      return;
    }
  }
  throw DecodeError("unknown version manager \"" + text + "\"");
}

void to_json(json& value, const InstalledVersion& installed) {
  value = json{{"manager", installed.manager}, {"version", installed.version}};
}

void from_json(const json& value, InstalledVersion& installed) {
  installed.manager = getRequired<VersionManager>(value, "manager");
  installed.version = getRequired<ToolVersion>(value, "version");
}

namespace {

std::string rootOf(const InstalledVersions& versions, std::string_view variable,
                   std::string_view defaultPath) {
  const auto found = versions.environment.find(std::string(variable));
  if (found != versions.environment.end()) {
    return found->second;
  }
  return fmt::format("{}/{}", versions.home, defaultPath);
}

// fnm keeps its installs under the XDG data folder on Linux.
std::string fnmRoot(const InstalledVersions& versions) {
  const auto dataHome = versions.environment.find("XDG_DATA_HOME");
  if (versions.environment.contains("FNM_DIR") || dataHome == versions.environment.end() ||
      dataHome->second.empty()) {
    return rootOf(versions, "FNM_DIR", ".local/share/fnm");
  }
  return dataHome->second + "/fnm";
}

std::vector<InstallFolder> installFolders(const InstalledVersions& versions, EnvTool tool) {
  const std::string asdf = rootOf(versions, "ASDF_DATA_DIR", ".asdf");
  const std::string mise = rootOf(versions, "MISE_DATA_DIR", ".local/share/mise");
  switch (tool) {
    case EnvTool::node:
      return {{VersionManager::nvm, rootOf(versions, "NVM_DIR", ".nvm") + "/versions/node"},
              {VersionManager::fnm, fnmRoot(versions) + "/node-versions"},
              {VersionManager::asdf, asdf + "/installs/nodejs"},
              {VersionManager::mise, mise + "/installs/node"}};
    case EnvTool::python:
      return {{VersionManager::pyenv, rootOf(versions, "PYENV_ROOT", ".pyenv") + "/versions"},
              {VersionManager::asdf, asdf + "/installs/python"},
              {VersionManager::mise, mise + "/installs/python"}};
    case EnvTool::ruby:
      return {{VersionManager::rbenv, rootOf(versions, "RBENV_ROOT", ".rbenv") + "/versions"},
              {VersionManager::chruby, versions.home + "/.rubies"},
              {VersionManager::asdf, asdf + "/installs/ruby"},
              {VersionManager::mise, mise + "/installs/ruby"}};
    case EnvTool::npm:
    case EnvTool::pnpm:
    case EnvTool::yarn:
      return {};
  }
  return {};
}

std::vector<std::string> entryNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    names.push_back(entry->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> watchedFiles(const InstalledVersions& versions) {
  const auto zdotdir = versions.environment.find("ZDOTDIR");
  const std::string zsh = zdotdir != versions.environment.end() ? zdotdir->second : versions.home;
  std::vector<std::string> files;
  for (const std::string_view name : {".zshenv", ".zprofile", ".zshrc", ".zlogin"}) {
    files.push_back(fmt::format("{}/{}", zsh, name));
  }
  for (const std::string_view name :
       {".bashrc", ".bash_profile", ".profile", ".config/fish/config.fish", ".tool-versions",
        ".config/mise/config.toml"}) {
    files.push_back(fmt::format("{}/{}", versions.home, name));
  }
  files.push_back(rootOf(versions, "NVM_DIR", ".nvm") + "/alias/default");
  files.push_back(fnmRoot(versions) + "/aliases/default");
  files.push_back(rootOf(versions, "PYENV_ROOT", ".pyenv") + "/version");
  files.push_back(rootOf(versions, "RBENV_ROOT", ".rbenv") + "/version");
  return files;
}

}  // namespace

std::vector<InstalledVersion> InstalledVersions::installed(EnvTool tool) const {
  std::vector<InstalledVersion> found;
  for (const InstallFolder& folder : installFolders(*this, tool)) {
    for (const std::string& name : entryNames(folder.path)) {
      if (name.starts_with('.')) {
        continue;
      }
      const std::string_view text =
          name.starts_with("ruby-") ? std::string_view(name).substr(5) : std::string_view(name);
      if (std::optional<ToolVersion> version = ToolVersion::parseExact(text)) {
        found.push_back(InstalledVersion{folder.manager, std::move(*version)});
      }
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const InstalledVersion& left, const InstalledVersion& right) {
                     return right.version < left.version;
                   });
  return found;
}

std::vector<VersionManager> InstalledVersions::managers(EnvTool tool) const {
  std::vector<VersionManager> present;
  for (const InstallFolder& folder : installFolders(*this, tool)) {
    std::error_code error;
    if (std::filesystem::exists(folder.path, error)) {
      present.push_back(folder.manager);
    }
  }
  return present;
}

std::string InstalledVersions::fingerprint(const std::vector<EnvTool>& tools) const {
  std::vector<std::string> lines;
  for (const EnvTool tool : tools) {
    for (const InstalledVersion& version : installed(tool)) {
      lines.push_back(fmt::format("{} {} {}", rawValue(tool), rawValue(version.manager),
                                  version.version.description()));
    }
  }
  for (const std::string& file : watchedFiles(*this)) {
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0) {
      lines.push_back(
          fmt::format("{} {}.{:09}", file, status.st_mtim.tv_sec, status.st_mtim.tv_nsec));
    }
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace pierwick
