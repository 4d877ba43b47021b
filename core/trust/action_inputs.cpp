#include "core/trust/action_inputs.h"

#include <fmt/format.h>

namespace pierwick {

ActionInputs ActionInputs::of(const ActionCommand& command, const AppConfig* config,
                              ShellMode defaultShell) {
  ActionInputs inputs;
  if (config != nullptr) {
    inputs.env = config->env;
  }
  for (const auto& [name, value] : command.env) {
    inputs.env[name] = value;
  }
  inputs.run = command.run;
  inputs.cwd = normalizedWorkingFolder(command.cwd);
  inputs.shell = command.shell.value_or(config != nullptr ? config->shell : defaultShell);
  if (config != nullptr && config->envFile) {
    inputs.envFiles.push_back(*config->envFile);
  }
  if (command.envFile) {
    inputs.envFiles.push_back(*command.envFile);
  }
  return inputs;
}

std::set<std::string> ActionInputs::inheritedEnvKeys(const ActionCommand& command,
                                                     const AppConfig* config) {
  std::set<std::string> inherited;
  if (config == nullptr) {
    return inherited;
  }
  for (const auto& [name, value] : config->env) {
    if (!command.env.contains(name)) {
      inherited.insert(name);
    }
  }
  return inherited;
}

ActionFingerprint ActionInputs::fingerprint() const { return ActionFingerprint::of(*this); }

std::vector<ReviewEntry> ActionInputs::entries() const {
  std::vector<ReviewEntry> entries = {
      {"run", run}, {"cwd", cwd}, {"shell", std::string(text(shell))}};
  for (const auto& [name, value] : env) {
    entries.emplace_back("env." + name, value);
  }
  for (std::size_t index = 0; index < envFiles.size(); ++index) {
    entries.emplace_back(fmt::format("env_file[{}]", index), envFiles[index]);
  }
  return entries;
}

std::string normalizedWorkingFolder(std::string_view folder) {
  while (folder.starts_with("./")) {
    folder.remove_prefix(2);
  }
  while (folder.size() >= 2 && folder.ends_with('/')) {
    folder.remove_suffix(1);
  }
  if (folder.empty() || folder == ".") {
    return ".";
  }
  return std::string(folder);
}

void to_json(json& value, const ActionInputs& inputs) {
  value = json{{"run", inputs.run},
               {"cwd", inputs.cwd},
               {"shell", inputs.shell},
               {"env", inputs.env},
               {"envFiles", inputs.envFiles}};
}

void from_json(const json& value, ActionInputs& inputs) {
  inputs.run = getRequired<std::string>(value, "run");
  inputs.cwd = getRequired<std::string>(value, "cwd");
  inputs.shell = getRequired<ShellMode>(value, "shell");
  inputs.env = getRequired<std::map<std::string, std::string>>(value, "env");
  inputs.envFiles = getRequired<std::vector<std::string>>(value, "envFiles");
}

}  // namespace pierwick
