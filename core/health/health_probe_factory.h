// HealthProbeFactory: chooses the probe of one run of a service from its health check and its
// resolved launch. The service runner calls it once per run and may wrap the result in an
// OwnedListenerProbe (owned_listener_probe.h) before handing it to the run's HealthMonitor.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/blocking_pool.h"
#include "core/config/service_rules.h"
#include "core/health/health_probe.h"
#include "core/process/launch_spec.h"

namespace pierwick {

namespace HealthProbeFactory {

// The probe for `health` (none: the service has no check):
// - none: NeverConfiguredProbe, which never passes;
// - http: HTTPProbe of the URL and expectation, its transfers on `pool`; a text that is no URL
//   gives a probe that fails every check with "invalid health address", without a request;
// - tcp: TCPProbe of the host and port;
// - shell: ShellProbe of shellArgv() in the run's folder, environment and sandbox.
// `pool` outlives the probe. Never fails.
std::shared_ptr<HealthProbe> make(const std::optional<HealthCheckSpec>& health,
                                  const ResolvedLaunchSpec& launch, BlockingPool& pool);

// How a health command runs: "/bin/sh -c <command>" in direct mode; otherwise the login shell
// that $SHELL of `env` chooses (ShellResolver::shell, whose notice is not used), with "-l -c
// <command>" in both login modes: a check has no terminal for an interactive shell.
std::vector<std::string> shellArgv(const std::string& command, ShellMode mode,
                                   const Environment& env,
                                   const ShellResolver::ExecutableCheck& isExecutable = {});

}  // namespace HealthProbeFactory
}  // namespace pierwick
