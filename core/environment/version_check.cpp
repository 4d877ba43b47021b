#include "core/environment/version_check.h"

#include <algorithm>

#include <fmt/format.h>

namespace pierwick::VersionCheck {
namespace {

std::string_view asdfPlugin(EnvTool tool) {
  return tool == EnvTool::node ? "nodejs" : rawValue(tool);
}

// mise names every tool by its raw value.
std::string_view miseTool(EnvTool tool) { return rawValue(tool); }

bool isPackageManager(EnvTool tool) {
  return tool == EnvTool::npm || tool == EnvTool::pnpm || tool == EnvTool::yarn;
}

std::int64_t wholeSeconds(Duration duration) {
  return static_cast<std::int64_t>(duration.attosecondCount() / Duration::attosecondsPerSecond);
}

}  // namespace

std::optional<std::string> installCommand(VersionManager manager, EnvTool tool,
                                          const std::string& version) {
  switch (manager) {
    case VersionManager::nvm:
      return "nvm install " + version;
    case VersionManager::fnm:
      return "fnm install " + version;
    case VersionManager::asdf:
      return fmt::format("asdf install {} {}", asdfPlugin(tool), version);
    case VersionManager::mise:
      return fmt::format("mise install {}@{}", miseTool(tool), version);
    case VersionManager::pyenv:
      return "pyenv install " + version;
    case VersionManager::rbenv:
      return "rbenv install " + version;
    case VersionManager::chruby:
    case VersionManager::homebrew:
    case VersionManager::system:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string activationHint(VersionManager manager, EnvTool tool, const ToolVersion& version) {
  const std::string text = version.description();
  switch (manager) {
    case VersionManager::nvm:
      return "Add `nvm use` to the command, or run `nvm alias default " + text + "`.";
    case VersionManager::fnm:
      return "Turn on `fnm env --use-on-cd` in your shell setup, or run `fnm default " + text +
             "`.";
    case VersionManager::asdf:
      return fmt::format("Run `asdf current {}` in this folder to see why it isn't active.",
                         asdfPlugin(tool));
    case VersionManager::mise:
      return fmt::format("Run `mise current {}` in this folder to see why it isn't active.",
                         miseTool(tool));
    case VersionManager::pyenv:
      return "Check that pyenv is set up in your shell (`pyenv init`), or run `pyenv local " +
             text + "`.";
    case VersionManager::rbenv:
      return "Check that rbenv is set up in your shell (`rbenv init`), or run `rbenv local " +
             text + "`.";
    case VersionManager::chruby:
      return "Turn on chruby's auto-switching, or add `chruby " + text + "` to the command.";
    case VersionManager::homebrew:
    case VersionManager::system:
      return "Put it first on your PATH.";
  }
  return "Put it first on your PATH.";
}

std::optional<std::string> hint(EnvTool tool, const ToolRequirement& requirement,
                                const std::optional<ToolProbeResult>& result,
                                const std::vector<InstalledVersion>& matching,
                                const std::vector<VersionManager>& managers) {
  const std::string_view display = label(tool);
  if (isPackageManager(tool)) {
    if (!requirement.source.ends_with("package.json") ||
        requirement.raw.find('@') == std::string::npos) {
      return std::nullopt;
    }
    if (result && result->error) {
      return fmt::format(
          "Run `corepack install` in the project to fetch the pinned {} (Pierwick's check never "
          "downloads it).",
          display);
    }
    return fmt::format("Run `corepack enable` so the {} version pinned in packageManager is used.",
                       display);
  }
  const std::string prefix =
      result ? "" : fmt::format("`{}` was not found in your login shell. ", binary(tool));
  if (!matching.empty()) {
    const InstalledVersion& first = matching.front();
    return fmt::format("{}{} {} is installed via {} but not active. {}", prefix, display,
                       first.version.description(), label(first.manager),
                       activationHint(first.manager, tool, first.version));
  }
  const std::optional<ToolVersion> pinned = requirement.spec.prefixVersion();
  std::optional<VersionManager> chosen;
  if (result && result->path) {
    const std::optional<VersionManager> owner = owningManager(*result->path);
    if (owner && std::find(managers.begin(), managers.end(), *owner) != managers.end()) {
      chosen = owner;
    }
  }
  if (!chosen && !managers.empty() && pinned) {
    chosen = managers.front();
  }
  if (chosen && pinned) {
    if (const std::optional<std::string> command =
            installCommand(*chosen, tool, pinned->description())) {
      return fmt::format("{}No matching {} is installed. Run `{}`.", prefix, display, *command);
    }
  }
  return fmt::format("{}No installed {} matches {}.", prefix, display, requirement.raw);
}

HealthRow row(const ToolRequirement& requirement, const std::string& folder, ShellMode mode,
              const ToolProbeOutcome& outcome, const std::vector<InstalledVersion>& installed,
              const std::vector<VersionManager>& managers) {
  const EnvTool tool = requirement.tool;
  const std::string_view display = label(tool);
  HealthRow made;
  made.id = fmt::format("version:{}:{}:{}:{}", folder, text(mode), requirement.location(),
                        rawValue(tool));
  made.kind = HealthRowKind::version;
  made.folder = folder;
  made.detail = "from " + requirement.location();
  made.source = requirement.source;
  made.tool = tool;

  if (const auto* timedOut = std::get_if<ProbeTimedOut>(&outcome)) {
    made.status = HealthStatus::error;
    made.title = fmt::format("Couldn't check {}: shell startup timed out ({} s)", display,
                             wholeSeconds(timedOut->timeout));
    made.hint = "Dotfiles can skip slow parts for Pierwick with `[[ -n $PIERWICK ]] && return`.";
    return made;
  }
  if (const auto* failed = std::get_if<ProbeFailed>(&outcome)) {
    made.status = HealthStatus::error;
    made.title = fmt::format("Couldn't check {}: {}", display, failed->message);
    return made;
  }
  const ToolProbeResults& results = std::get<ProbeFinished>(outcome).results;
  const auto found = results.find(tool);
  const ToolProbeResult result = found == results.end() ? ToolProbeResult{} : found->second;

  if (const auto* unchecked = std::get_if<VersionSpec::Unchecked>(&requirement.spec.value)) {
    made.status = HealthStatus::unchecked;
    made.title =
        fmt::format("{}: {} isn't checked ({})", display, requirement.raw, unchecked->reason);
    return made;
  }
  std::vector<InstalledVersion> matching;
  std::copy_if(installed.begin(), installed.end(), std::back_inserter(matching),
               [&](const InstalledVersion& candidate) {
                 return requirement.spec.matches(candidate.version) == true;
               });
  if (result.error) {
    made.status = HealthStatus::warn;
    made.title = fmt::format("{} didn't run, project wants {}", display, requirement.raw);
    std::string text = fmt::format("`{} --version` said: {}", binary(tool), *result.error);
    if (const std::optional<std::string> more =
            hint(tool, requirement, result, matching, managers)) {
      text += " " + *more;
    }
    made.hint = std::move(text);
  } else if (result.version) {
    const std::string version = result.version->description();
    if (requirement.spec.matches(*result.version) == true) {
      made.status = HealthStatus::pass;
      made.title = fmt::format("{} {}", display, version);
    } else {
      made.status = HealthStatus::warn;
      made.title = fmt::format("{} {} active, project wants {}", display, version, requirement.raw);
      made.hint = hint(tool, requirement, result, matching, managers);
    }
  } else if (result.path) {
    made.status = HealthStatus::unchecked;
    made.title = fmt::format("{} printed no version", display);
  } else {
    made.status = HealthStatus::warn;
    made.title = fmt::format("{} not found, project wants {}", display, requirement.raw);
    made.hint = hint(tool, requirement, std::nullopt, matching, managers);
  }
  return made;
}

}  // namespace pierwick::VersionCheck
