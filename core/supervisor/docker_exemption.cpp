// DockerExemption: the rule that lets a recorded Docker part run outside the sandbox.
#include "core/supervisor/docker_exemption.h"

#include <algorithm>
#include <variant>

namespace pierwick {
namespace {

bool setsDockerKey(const Environment& variables) {
  return std::ranges::any_of(variables, [](const auto& variable) {
    return DockerEnvironment::isDockerKey(variable.first);
  });
}

}  // namespace

bool DockerExemption::covers(const ServiceConfig& service, const AppConfig& app,
                             const Environment& extra) const {
  const auto part = parts.find(service.name);
  if (part == parts.end() || part->second.command != service.command) {
    return false;
  }
  const std::optional<std::string>& stop = service.stop.command;
  if (part->second.stop != stop || !DockerPart::isComposeCommand(service.command, candidates) ||
      (stop && !DockerPart::isComposeCommand(*stop, candidates))) {
    return false;
  }
  if (service.health && std::holds_alternative<ShellCheck>(service.health->kind)) {
    return false;
  }
  // Every other mode reads the user's shell start files, which would run outside the sandbox.
  if (service.shell.value_or(app.shell) != ShellMode::direct) {
    return false;
  }
  // An env file's variables are read at launch, past this check.
  if (service.envFile || app.envFile) {
    return false;
  }
  return !setsDockerKey(app.env) && !setsDockerKey(service.env) && !setsDockerKey(extra);
}

}  // namespace pierwick
