#include "core/environment/version_check.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pierwick {
namespace {

ToolRequirement nvmrc(std::string raw, std::optional<int> line = std::nullopt) {
  return ToolRequirement{EnvTool::node, VersionSpec::parseVersionFile(raw), ".nvmrc", line, raw};
}

ToolProbeOutcome found(EnvTool tool, ToolProbeResult result) {
  return ProbeFinished{{{tool, std::move(result)}}};
}

const std::vector<InstalledVersion> none;
const std::vector<VersionManager> noManagers;

HealthRow nodeRow(const ToolRequirement& requirement, const ToolProbeOutcome& outcome,
                  const std::vector<InstalledVersion>& installed = none,
                  const std::vector<VersionManager>& managers = noManagers) {
  return VersionCheck::row(requirement, "apps/web", ShellMode::interactiveLogin, outcome, installed,
                           managers);
}

TEST(VersionCheck, JudgesWhatTheShellFound) {
  const ToolProbeOutcome node20 = found(
      EnvTool::node,
      {"/home/ann/.nvm/versions/node/v20.11.1/bin/node", ToolVersion{{20, 11, 1}}, std::nullopt});
  const HealthRow pass = nodeRow(nvmrc("20"), node20);
  EXPECT_EQ(pass.status, HealthStatus::pass);
  EXPECT_EQ(pass.title, "Node 20.11.1");
  EXPECT_EQ(pass.detail, "from .nvmrc");
  EXPECT_EQ(pass.id, "version:apps/web:interactive-login:.nvmrc:node");
  EXPECT_EQ(pass.hint, std::nullopt);

  const HealthRow withLine = nodeRow(nvmrc("20", 3), node20);
  EXPECT_EQ(withLine.id, "version:apps/web:interactive-login:.nvmrc:3:node");
  EXPECT_EQ(withLine.detail, "from .nvmrc:3");

  struct Case {
    std::string name;
    ToolRequirement requirement;
    ToolProbeOutcome outcome;
    HealthStatus status;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"wrong version", nvmrc("18"), node20, HealthStatus::warn,
       "Node 20.11.1 active, project wants 18"},
      {"unchecked spec wins over a version", nvmrc("lts/*"), node20, HealthStatus::unchecked,
       "Node: lts/* isn't checked (any LTS release)"},
      {"timed out wins over an unchecked spec", nvmrc("lts/*"),
       ProbeTimedOut{Duration::milliseconds(10700)}, HealthStatus::error,
       "Couldn't check Node: shell startup timed out (10 s)"},
      {"failed", nvmrc("20"),
       ProbeFailed{"the shell exited (exited with code 1) before the check finished"},
       HealthStatus::error,
       "Couldn't check Node: the shell exited (exited with code 1) before the check finished"},
      {"path without version", nvmrc("20"), found(EnvTool::node, {"/usr/bin/node", {}, {}}),
       HealthStatus::unchecked, "Node printed no version"},
      {"missing from the map", nvmrc("20"), ProbeFinished{}, HealthStatus::warn,
       "Node not found, project wants 20"},
      {"error even with a version", nvmrc("20"),
       found(EnvTool::node, {"/usr/bin/node", ToolVersion{{20}}, "boom"}), HealthStatus::warn,
       "Node didn't run, project wants 20"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const HealthRow made = nodeRow(test.requirement, test.outcome);
    EXPECT_EQ(made.status, test.status);
    EXPECT_EQ(made.title, test.title);
  }
  EXPECT_EQ(nodeRow(nvmrc("20"), ProbeTimedOut{Duration::seconds(10)}).hint,
            "Dotfiles can skip slow parts for Pierwick with `[[ -n $PIERWICK ]] && return`.");
}

TEST(VersionCheck, HintsAtInstalledVersionsAndInstallCommands) {
  const ToolProbeOutcome node18 = found(
      EnvTool::node,
      {"/home/ann/.nvm/versions/node/v18.19.0/bin/node", ToolVersion{{18, 19, 0}}, std::nullopt});
  const std::vector<InstalledVersion> installed{{VersionManager::mise, ToolVersion{{21}}},
                                                {VersionManager::nvm, ToolVersion{{20, 11, 1}}}};
  EXPECT_EQ(nodeRow(nvmrc("20"), node18, installed, {VersionManager::nvm}).hint,
            "Node 20.11.1 is installed via nvm but not active. Add `nvm use` to the command, or "
            "run `nvm alias default 20.11.1`.");
  // The manager owning the active node, when present, installs the pinned version.
  EXPECT_EQ(
      nodeRow(nvmrc("22"), node18, installed, {VersionManager::asdf, VersionManager::nvm}).hint,
      "No matching Node is installed. Run `nvm install 22`.");
  // One that is not present is passed over for the first present one.
  EXPECT_EQ(nodeRow(nvmrc("22"), node18, installed, {VersionManager::asdf}).hint,
            "No matching Node is installed. Run `asdf install nodejs 22`.");
  // A range has no pinned version to install.
  ToolRequirement range{EnvTool::node, VersionSpec::parseNpmRange(">=22"), "package.json",
                        std::nullopt, ">=22"};
  EXPECT_EQ(nodeRow(range, node18, installed, {VersionManager::nvm}).hint,
            "No installed Node matches >=22.");
  EXPECT_EQ(nodeRow(nvmrc("22"), node18, installed, {VersionManager::chruby}).hint,
            "No installed Node matches 22.");
  EXPECT_EQ(nodeRow(nvmrc("22"), ProbeFinished{}, none, {VersionManager::mise}).hint,
            "`node` was not found in your login shell. No matching Node is installed. Run `mise "
            "install node@22`.");
  EXPECT_EQ(
      nodeRow(nvmrc("20"), found(EnvTool::node, {"/usr/bin/node", {}, "segfault"}), installed).hint,
      "`node --version` said: segfault Node 20.11.1 is installed via nvm but not active. Add "
      "`nvm use` to the command, or run `nvm alias default 20.11.1`.");
}

TEST(VersionCheck, PackageManagerPinsPointAtCorepack) {
  const ToolRequirement pin{EnvTool::pnpm, VersionSpec::parseVersionFile("8.6.0"), "package.json",
                            std::nullopt, "pnpm@8.6.0"};
  const auto pnpmRow = [&](const ToolRequirement& requirement, ToolProbeResult result) {
    return VersionCheck::row(requirement, ".", ShellMode::login, found(EnvTool::pnpm, result), none,
                             noManagers);
  };
  EXPECT_EQ(pnpmRow(pin, {"/usr/bin/pnpm", ToolVersion{{7}}, {}}).hint,
            "Run `corepack enable` so the pnpm version pinned in packageManager is used.");
  EXPECT_EQ(pnpmRow(pin, {"/usr/bin/pnpm", {}, "network"}).hint,
            "`pnpm --version` said: network Run `corepack install` in the project to fetch the "
            "pinned pnpm (Pierwick's check never downloads it).");
  const ToolRequirement engines{EnvTool::yarn, VersionSpec::parseNpmRange("^4"), "package.json",
                                std::nullopt, "^4"};
  EXPECT_EQ(
      VersionCheck::row(engines, ".", ShellMode::login, ProbeFinished{}, none, noManagers).hint,
      std::nullopt);
}

TEST(VersionCheck, ManagersWithoutInstallCommands) {
  for (const VersionManager manager :
       {VersionManager::chruby, VersionManager::homebrew, VersionManager::system}) {
    EXPECT_EQ(VersionCheck::installCommand(manager, EnvTool::ruby, "3.3.0"), std::nullopt);
  }
  EXPECT_EQ(VersionCheck::installCommand(VersionManager::asdf, EnvTool::python, "3.12"),
            "asdf install python 3.12");
  EXPECT_EQ(VersionCheck::activationHint(VersionManager::system, EnvTool::node, ToolVersion{{20}}),
            "Put it first on your PATH.");
}

}  // namespace
}  // namespace pierwick
