#include "core/environment/environment_plan.h"

#include <set>

#include <fmt/format.h>

#include "core/base/sha256.h"

namespace pierwick {
namespace {

// Each line is its bytes and a zero byte, so no line can run into the next.
void feedLine(Sha256& digest, std::string_view line) {
  digest.update(line);
  digest.update(std::string_view("\0", 1));
}

std::string hashOf(const EnvironmentPlan& plan, const EnvironmentInputs& inputs,
                   const InstalledVersions& installed) {
  Sha256 digest;
  const auto shell = inputs.baseEnvironment.find("SHELL");
  feedLine(digest, shell == inputs.baseEnvironment.end() ? std::string() : shell->second);
  std::set<EnvTool> tools;
  for (const PlannedTarget& planned : plan.targets) {
    feedLine(digest,
             fmt::format("target {} {}", planned.target.folder, text(planned.target.shellMode)));
    // A std::map iterates its names in ascending order.
    for (const auto& [name, value] : planned.target.configEnv) {
      feedLine(digest, fmt::format("env {}={}", name, value));
    }
    for (const ToolRequirement& requirement : planned.scanned.requirements) {
      feedLine(digest, fmt::format("requirement {} {} {}", rawValue(requirement.tool),
                                   requirement.location(), requirement.raw));
      tools.insert(requirement.tool);
    }
  }
  for (const PlannedEnvFile& planned : plan.envResults) {
    feedLine(digest,
             fmt::format("envfile {} {} {}", planned.target.path,
                         fmt::join(planned.target.configKeys, ","), hashText(planned.result)));
  }
  if (inputs.origin == AppOrigin::local) {
    feedLine(digest, installed.fingerprint({tools.begin(), tools.end()}));
  }
  return fmt::format("{}", fmt::join(lowercaseHexPairs(digest.finish()), ""));
}

}  // namespace

EnvironmentPlan EnvironmentPlan::make(const EnvironmentInputs& inputs,
                                      const InstalledVersions& installed) {
  const ProjectFiles files = inputs.files();
  EnvironmentPlan plan;
  for (const ProbeTarget& target : inputs.targets) {
    plan.targets.push_back(PlannedTarget{target, RequirementScanner::scan(files, target.folder)});
  }
  for (const EnvFileTarget& target : inputs.envFiles) {
    plan.envResults.push_back(
        PlannedEnvFile{target, EnvTemplateCheck::check(target.path, files, target.configKeys)});
  }
  plan.inputsHash = hashOf(plan, inputs, installed);
  return plan;
}

}  // namespace pierwick
