#include "core/environment/environment_inputs.h"

#include <algorithm>
#include <filesystem>

#include "core/base/json.h"

namespace pierwick {
namespace {

std::string standardized(const std::string& path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.ends_with('/')) {
    normal.pop_back();
  }
  return normal;
}

std::string absoluteUnder(const std::string& project, const std::string& path) {
  return standardized(path.starts_with('/') ? path : project + "/" + path);
}

std::string relativeForm(const std::string& project, const std::string& path) {
  const std::string absolute = absoluteUnder(project, path);
  const std::string root = standardized(project);
  if (absolute == root) {
    return ".";
  }
  const std::string prefix = root == "/" ? root : root + "/";
  return absolute.starts_with(prefix) ? absolute.substr(prefix.size()) : absolute;
}

std::set<std::string> namesOf(const EnvironmentMap& values) {
  std::set<std::string> names;
  for (const auto& [name, value] : values) {
    names.insert(name);
  }
  return names;
}

void addEnvFile(std::vector<EnvFileTarget>& envFiles, std::string path,
                const std::set<std::string>& names) {
  const auto found = std::find_if(envFiles.begin(), envFiles.end(),
                                  [&](const EnvFileTarget& target) { return target.path == path; });
  if (found != envFiles.end()) {
    found->configKeys.insert(names.begin(), names.end());
  } else {
    envFiles.push_back(EnvFileTarget{std::move(path), names});
  }
}

}  // namespace

EnvironmentInputs EnvironmentInputs::make(std::optional<AppID> appID, std::string projectPath,
                                          const std::optional<AppConfig>& config, bool trusted,
                                          EnvironmentMap baseEnvironment, AppOrigin origin) {
  EnvironmentInputs inputs;
  inputs.appID = appID;
  inputs.projectPath = std::move(projectPath);
  inputs.baseEnvironment = std::move(baseEnvironment);
  inputs.origin = origin;
  if (origin == AppOrigin::github && !config) {
    return inputs;
  }
  const EnvironmentMap rootValues = trusted && config ? config->env : EnvironmentMap{};
  const ShellMode appShell = config ? config->shell : ShellMode::interactiveLogin;
  inputs.targets.push_back(ProbeTarget{".", appShell, rootValues, {}});
  const std::set<std::string> appNames = config ? namesOf(config->env) : std::set<std::string>{};
  if (origin == AppOrigin::local) {
    inputs.envFiles.push_back(EnvFileTarget{".env", appNames});
  }
  if (!config) {
    return inputs;
  }
  if (config->envFile) {
    addEnvFile(inputs.envFiles, relativeForm(inputs.projectPath, *config->envFile), appNames);
  }
  for (const ServiceConfig& service : config->services) {
    const std::string folder = relativeForm(inputs.projectPath, service.cwd);
    const ShellMode mode = service.shell.value_or(config->shell);
    const auto target =
        std::find_if(inputs.targets.begin(), inputs.targets.end(), [&](const ProbeTarget& known) {
          return known.folder == folder && known.shellMode == mode;
        });
    if (target != inputs.targets.end()) {
      target->services.push_back(service.name);
    } else {
      EnvironmentMap values;
      if (trusted) {
        values = service.env;
        values.insert(config->env.begin(), config->env.end());
      }
      inputs.targets.push_back(ProbeTarget{folder, mode, std::move(values), {service.name}});
    }
    if (service.envFile) {
      std::set<std::string> names = appNames;
      names.merge(namesOf(service.env));
      addEnvFile(inputs.envFiles, relativeForm(inputs.projectPath, *service.envFile), names);
    }
  }
  return inputs;
}

EnvironmentMap EnvironmentInputs::probeEnvironment(const EnvironmentMap& values) const {
  EnvironmentMap environment = baseEnvironment;
  environment["TERM"] = "xterm-256color";
  environment["COLORTERM"] = "truecolor";
  environment["NO_COLOR"] = "1";
  environment["COREPACK_ENABLE_NETWORK"] = "0";
  environment["PIERWICK"] = "1";
  environment["PIERWICK_PROBE"] = "1";
  if (appID) {
    environment["PIERWICK_APP"] = appID->description();
  }
  for (const auto& [name, value] : values) {
    environment[name] = value;
  }
  return environment;
}

EnvironmentMap EnvironmentInputs::probeEnvironment(const ProbeTarget& target) const {
  return probeEnvironment(target.configEnv);
}

std::string EnvironmentInputs::directory(const std::string& path) const {
  return absoluteUnder(projectPath, path);
}

ProjectFiles EnvironmentInputs::files() const {
  return ProjectFiles(projectPath, origin == AppOrigin::github ? ProjectFiles::Reach::beneathRoot
                                                               : ProjectFiles::Reach::anywhere);
}

void to_json(json& value, const ProbeTarget& target) {
  value = json{{"folder", target.folder},
               {"shellMode", text(target.shellMode)},
               {"configEnv", target.configEnv},
               {"services", target.services}};
}

void from_json(const json& value, ProbeTarget& target) {
  target.folder = getRequired<std::string>(value, "folder");
  const std::string mode = getRequired<std::string>(value, "shellMode");
  const std::optional<ShellMode> known = parseShellMode(mode);
  if (!known) {
    throw DecodeError("unknown shell mode \"" + mode + "\"");
  }
  target.shellMode = *known;
  target.configEnv = getRequired<EnvironmentMap>(value, "configEnv");
  target.services = getRequired<std::vector<std::string>>(value, "services");
}

void to_json(json& value, const EnvironmentInputs& inputs) {
  value = json{{"projectPath", inputs.projectPath},
               {"targets", inputs.targets},
               {"envFiles", inputs.envFiles},
               {"baseEnvironment", inputs.baseEnvironment},
               {"origin", inputs.origin}};
  putOptional(value, "appID", inputs.appID);
  putOptional(value, "sandbox", inputs.sandbox);
}

void from_json(const json& value, EnvironmentInputs& inputs) {
  inputs.appID = getOptional<AppID>(value, "appID");
  inputs.projectPath = getRequired<std::string>(value, "projectPath");
  inputs.targets = getRequired<std::vector<ProbeTarget>>(value, "targets");
  inputs.envFiles = getRequired<std::vector<EnvFileTarget>>(value, "envFiles");
  inputs.baseEnvironment = getRequired<EnvironmentMap>(value, "baseEnvironment");
  inputs.origin = getOptional<AppOrigin>(value, "origin").value_or(AppOrigin::local);
  inputs.sandbox = getOptional<SandboxSpec>(value, "sandbox");
}

}  // namespace pierwick
