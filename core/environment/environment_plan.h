// EnvironmentPlan: everything an environment check depends on that is known without starting a
// shell: each probe target's requirements, each env file's comparison with its template, and one
// SHA-256 over all of it (with the login shell, the targets' configured values and, for the
// user's own projects, the installed versions). While a stored report carries the same hash it
// still fits, and no shell needs to start.
#pragma once

#include <string>
#include <vector>

#include "core/environment/env_template_check.h"
#include "core/environment/environment_inputs.h"
#include "core/environment/installed_versions.h"
#include "core/environment/requirement_scanner.h"

namespace pierwick {

struct PlannedTarget {
  ProbeTarget target;
  ScannedRequirements scanned;
};

struct PlannedEnvFile {
  EnvFileTarget target;
  EnvTemplateResult result;
};

struct EnvironmentPlan {
  std::vector<PlannedTarget> targets;
  std::vector<PlannedEnvFile> envResults;
  std::string inputsHash;  // 64 lower-case hexadecimal digits

  // Plans are the same when their hashes are.
  bool operator==(const EnvironmentPlan& other) const { return inputsHash == other.inputsHash; }

  // Reads the project's files; never fails (what cannot be read shows in the results).
  static EnvironmentPlan make(const EnvironmentInputs& inputs, const InstalledVersions& installed);
};

}  // namespace pierwick
