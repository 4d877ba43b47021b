// DockerExemption: which services of a sandboxed app may run outside its sandbox because they
// are the Docker Compose parts the user approved, and with which environment. Docker runs
// containers through its own daemon, which a sandboxed process cannot reach, so such a service
// runs unsandboxed; `covers` lets through only a service that does exactly what its recorded
// part does, through a trusted docker program, with nothing in its configuration that could
// steer docker or the shell elsewhere.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/config/app_config.h"
#include "core/docker/docker_environment.h"
#include "core/process/process_launcher.h"
#include "core/sandbox/docker_part.h"

namespace pierwick {

struct DockerExemption {
  std::map<std::string, DockerPart> parts;  // by service name, as the sandbox grants keep them
  std::vector<std::string> candidates = DockerEnvironment::defaultCandidates();
  std::optional<Environment> environment;  // absent: the supervisor's base environment

  bool operator==(const DockerExemption&) const = default;

  // Whether `service` of `app`, with Pierwick's variables `extra` for it, is its recorded part:
  // the same command and stop command, both compose commands of a candidate; no shell health
  // check; run by /bin/sh alone (direct mode); no env file; and no variable that could steer
  // docker or that Pierwick keeps for itself (DockerEnvironment::isDockerKey).
  bool covers(const ServiceConfig& service, const AppConfig& app, const Environment& extra) const;
};

}  // namespace pierwick
