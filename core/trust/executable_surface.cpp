#include "core/trust/executable_surface.h"

#include "core/trust/action_inputs.h"

namespace pierwick {

ExecutableSurface ExecutableSurface::of(const AppConfig& config) {
  ExecutableSurface surface;
  surface.app = {config.env, config.envFile, config.shell};
  for (const ServiceConfig& service : config.services) {
    const auto* shellCheck =
        service.health ? std::get_if<ShellCheck>(&service.health->kind) : nullptr;
    surface.services[service.name] = Service{
        .command = service.command,
        .cwd = normalizedWorkingFolder(service.cwd),
        .env = service.env,
        .envFile = service.envFile,
        .shell = service.shell.value_or(config.shell),
        .stopCommand = service.stop.command,
        .stopSignal = std::string(text(service.stop.signal)),
        .healthShell = shellCheck ? std::optional<std::string>(shellCheck->command) : std::nullopt,
    };
  }
  return surface;
}

ExecutableSurface ExecutableSurface::of(const LoadedConfig& loaded) {
  return of(loaded.sourceConfig);
}

TrustFingerprint ExecutableSurface::fingerprint() const { return TrustFingerprint::of(*this); }

std::vector<ReviewEntry> ExecutableSurface::entries() const {
  std::vector<ReviewEntry> entries;
  for (const auto& [name, value] : app.env) {
    entries.emplace_back("env." + name, value);
  }
  if (app.envFile) {
    entries.emplace_back("env_file", *app.envFile);
  }
  entries.emplace_back("shell", text(app.shell));
  for (const auto& [name, service] : services) {
    const std::string prefix = "services." + name;
    entries.emplace_back(prefix + ".command", service.command);
    entries.emplace_back(prefix + ".cwd", service.cwd);
    for (const auto& [variable, value] : service.env) {
      entries.emplace_back(prefix + ".env." + variable, value);
    }
    if (service.envFile) {
      entries.emplace_back(prefix + ".env_file", *service.envFile);
    }
    entries.emplace_back(prefix + ".shell", text(service.shell));
    if (service.stopCommand) {
      entries.emplace_back(prefix + ".stop.command", *service.stopCommand);
    }
    entries.emplace_back(prefix + ".stop.signal", service.stopSignal);
    if (service.healthShell) {
      entries.emplace_back(prefix + ".health.shell", *service.healthShell);
    }
  }
  return entries;
}

std::vector<TrustChange> trustChangesBetween(const std::optional<ExecutableSurface>& earlier,
                                             const ExecutableSurface& current) {
  return TrustChange::diff(earlier ? earlier->entries() : std::vector<ReviewEntry>{},
                           current.entries());
}

void to_json(json& value, const ExecutableSurface::App& app) {
  value = json{{"env", app.env}, {"shell", app.shell}};
  putOptional(value, "envFile", app.envFile);
}

void from_json(const json& value, ExecutableSurface::App& app) {
  app.env = getRequired<std::map<std::string, std::string>>(value, "env");
  app.envFile = getOptional<std::string>(value, "envFile");
  app.shell = getRequired<ShellMode>(value, "shell");
}

void to_json(json& value, const ExecutableSurface::Service& service) {
  value = json{{"command", service.command},
               {"cwd", service.cwd},
               {"env", service.env},
               {"shell", service.shell},
               {"stopSignal", service.stopSignal}};
  putOptional(value, "envFile", service.envFile);
  putOptional(value, "stopCommand", service.stopCommand);
  putOptional(value, "healthShell", service.healthShell);
}

void from_json(const json& value, ExecutableSurface::Service& service) {
  service.command = getRequired<std::string>(value, "command");
  service.cwd = getRequired<std::string>(value, "cwd");
  service.env = getRequired<std::map<std::string, std::string>>(value, "env");
  service.envFile = getOptional<std::string>(value, "envFile");
  service.shell = getRequired<ShellMode>(value, "shell");
  service.stopCommand = getOptional<std::string>(value, "stopCommand");
  service.stopSignal = getRequired<std::string>(value, "stopSignal");
  service.healthShell = getOptional<std::string>(value, "healthShell");
}

void to_json(json& value, const ExecutableSurface& surface) {
  value = json{{"app", surface.app}, {"services", surface.services}};
}

void from_json(const json& value, ExecutableSurface& surface) {
  surface.app = getRequired<ExecutableSurface::App>(value, "app");
  surface.services =
      getRequired<std::map<std::string, ExecutableSurface::Service>>(value, "services");
}

}  // namespace pierwick
