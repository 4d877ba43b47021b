// EnvironmentInputs: what an environment check or dependency audit of an app looks at: the
// folders its commands run in, each with one shell mode and its configured values (ProbeTarget),
// the env files to compare with their templates, the environment its commands start from, and
// the sandbox of an app from GitHub. The base environment is the whole process environment:
// never log it, write it out or send it in an event; only the inputs hash leaves a check.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/identifiers.h"
#include "core/base/json_fwd.h"
#include "core/config/app_config.h"
#include "core/environment/env_template_check.h"
#include "core/environment/project_files.h"
#include "core/process/sandbox_spec.h"
#include "core/sandbox/github_app_folders.h"

namespace pierwick {

using EnvironmentMap = std::map<std::string, std::string>;

struct ProbeTarget {
  std::string folder;  // relative to the project ("." for itself), or absolute outside it
  ShellMode shellMode = ShellMode::interactiveLogin;
  EnvironmentMap configEnv;
  std::vector<std::string> services;  // in configuration order
  bool operator==(const ProbeTarget&) const = default;
};

struct EnvironmentInputs {
  std::optional<AppID> appID;
  std::string projectPath;
  std::vector<ProbeTarget> targets;  // one per folder and shell mode
  std::vector<EnvFileTarget> envFiles;
  EnvironmentMap baseEnvironment;
  AppOrigin origin = AppOrigin::local;
  std::optional<SandboxSpec> sandbox;

  // The targets and env files of a configuration. `trusted`: the configuration is approved, so
  // its values (not only its names) may reach the shell runs.
  static EnvironmentInputs make(std::optional<AppID> appID, std::string projectPath,
                                const std::optional<AppConfig>& config, bool trusted,
                                EnvironmentMap baseEnvironment, AppOrigin origin);

  // The base environment with the fixed probe variables, then `values` laid over it.
  EnvironmentMap probeEnvironment(const EnvironmentMap& values) const;
  EnvironmentMap probeEnvironment(const ProbeTarget& target) const;
  // A folder or env file path of the inputs as an absolute path, "." and ".." removed, links
  // kept.
  std::string directory(const std::string& path) const;
  // The project's files as the check may read them: beneath the folder only for apps from GitHub.
  ProjectFiles files() const;

  bool operator==(const EnvironmentInputs&) const = default;
};

void to_json(json& value, const ProbeTarget& target);
void from_json(const json& value, ProbeTarget& target);
void to_json(json& value, const EnvironmentInputs& inputs);
void from_json(const json& value, EnvironmentInputs& inputs);

}  // namespace pierwick
