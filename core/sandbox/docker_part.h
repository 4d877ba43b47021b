// DockerPart: a service of an installed app that runs Docker Compose, as the setup recorded it
// (its start and stop command lines). The sandbox grants keep an app's parts, and a service that
// matches its recorded part may run outside the sandbox: so a part's command must be a plain
// command line that starts a trusted docker program with "compose", and nothing else.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.h"
#include "core/docker/docker_environment.h"

namespace pierwick {

struct DockerPart {
  std::string command;
  std::optional<std::string> stop;
  bool operator==(const DockerPart&) const = default;

  // The words of a simple command line: split at blanks and tabs, single quotes keeping text
  // together. Outside single quotes only ASCII letters, digits and _@%+=:,./- are taken, so a
  // line with anything a shell would read as syntax (other quotes, backslashes, $, ;, &, |,
  // redirections, wildcards, line breaks) gives nothing, as do an open quote and an empty line.
  static std::optional<std::vector<std::string>> words(std::string_view line);
  // Whether `line` is simple, its second word is "compose", and its first word is one of
  // `candidates` whose real path (links resolved; none gives false) is itself a candidate or
  // lies in one of `installFolders`.
  static bool isComposeCommand(
      std::string_view line, const std::vector<std::string>& candidates,
      std::span<const std::string_view> installFolders = DockerEnvironment::installFolders);
};

// {"command": …, "stop": …}; "stop" left out when absent.
void to_json(json& value, const DockerPart& part);
void from_json(const json& value, DockerPart& part);

}  // namespace pierwick
