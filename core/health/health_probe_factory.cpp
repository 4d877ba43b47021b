#include "core/health/health_probe_factory.h"

#include "core/health/http_probe.h"
#include "core/health/never_configured_probe.h"
#include "core/health/shell_probe.h"
#include "core/health/tcp_probe.h"

namespace pierwick {

namespace HealthProbeFactory {

std::shared_ptr<HealthProbe> make(const std::optional<HealthCheckSpec>& health,
                                  const ResolvedLaunchSpec& launch, BlockingPool& pool) {
  if (!health) {
    return std::make_shared<NeverConfiguredProbe>();
  }
  struct Choose {
    const ResolvedLaunchSpec& launch;
    BlockingPool& pool;

    std::shared_ptr<HealthProbe> operator()(const HTTPCheck& check) const {
      return std::make_shared<HTTPProbe>(check.url, check.expect, pool);
    }
    std::shared_ptr<HealthProbe> operator()(const TCPCheck& check) const {
      return std::make_shared<TCPProbe>(check.host, check.port);
    }
    std::shared_ptr<HealthProbe> operator()(const ShellCheck& check) const {
      return std::make_shared<ShellProbe>(shellArgv(check.command, launch.shellMode, launch.env),
                                          launch.cwd, launch.env, launch.sandbox);
    }
  };
  return std::visit(Choose{launch, pool}, health->kind);
}

std::vector<std::string> shellArgv(const std::string& command, ShellMode mode,
                                   const Environment& env,
                                   const ShellResolver::ExecutableCheck& isExecutable) {
  switch (mode) {
    case ShellMode::direct:
      return {"/bin/sh", "-c", command};
    case ShellMode::login:
    case ShellMode::interactiveLogin: {
      const auto found = env.find("SHELL");
      const std::optional<std::string> shellVariable =
          found == env.end() ? std::nullopt : std::optional(found->second);
      return {ShellResolver::shell(shellVariable, isExecutable).first, "-l", "-c", command};
    }
  }
  return {"/bin/sh", "-c", command};
}

}  // namespace HealthProbeFactory
}  // namespace pierwick
