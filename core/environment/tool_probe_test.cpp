#include "core/environment/tool_probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/file_contents.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using test::TempDir;

// A home folder whose login profile prints a coloured banner and puts fake tools first on PATH.
class FakeHome {
public:
  FakeHome() {
    std::filesystem::create_directories(bin());
    tool("node", "echo v20.11.1");
    tool("npm", "echo 'npm ERR! broken install' >&2; exit 1");
    tool("python3", "printf '\\033[1mPython 3.12.1\\033[0m\\n'");
    tool("yarn-real", "echo 1.22.19");
    profile("");
  }

  void tool(const std::string& name, const std::string& body) {
    const std::filesystem::path file = bin() / name;
    test::writeFile(file, "#!/bin/sh\n" + body + "\n");
    ::chmod(file.c_str(), 0755);
  }
  // The profile's own lines come after the banner and the PATH set-up.
  void profile(const std::string& extra) {
    test::writeFile(home_.path() / ".bash_profile",
                    "printf '\\033[35mWelcome back!\\033[0m\\n'\n"
                    "export PATH=\"" +
                        bin().string() +
                        ":/usr/bin:/bin\"\n"
                        "shopt -s expand_aliases\nalias yarn=yarn-real\n" +
                        extra);
  }
  EnvironmentMap environment(const std::string& shell = "/bin/bash") const {
    return {{"HOME", home_.path().string()}, {"PATH", "/usr/bin:/bin"}, {"SHELL", shell}};
  }
  std::filesystem::path bin() const { return home_.path() / "bin"; }
  std::string folder() const { return home_.path().string(); }

private:
  TempDir home_;
};

ToolProbeOutcome probe(const FakeHome& home, std::vector<EnvTool> tools,
                       Duration timeout = ToolProbe::defaultTimeout,
                       const std::string& shell = "/bin/bash") {
  const ToolProbe tool{timeout};
  return test::runBlocking(tool.run(std::move(tools), home.folder(), ShellMode::login,
                                    home.environment(shell), std::nullopt));
}

TEST(ToolProbe, ReadsToolsThroughTheLoginShell) {
  FakeHome home;
  const ToolProbeOutcome outcome =
      probe(home, {EnvTool::node, EnvTool::npm, EnvTool::pnpm, EnvTool::yarn, EnvTool::python});
  ASSERT_TRUE(std::holds_alternative<ProbeFinished>(outcome));
  const ToolProbeResults& results = std::get<ProbeFinished>(outcome).results;
  EXPECT_EQ(results.at(EnvTool::node), (ToolProbeResult{(home.bin() / "node").string(),
                                                        ToolVersion{{20, 11, 1}}, std::nullopt}));
  EXPECT_EQ(results.at(EnvTool::npm), (ToolProbeResult{(home.bin() / "npm").string(), std::nullopt,
                                                       "npm ERR! broken install"}));
  EXPECT_FALSE(results.at(EnvTool::pnpm).found());
  EXPECT_EQ(results.at(EnvTool::yarn),
            (ToolProbeResult{std::nullopt, ToolVersion{{1, 22, 19}}, std::nullopt}));
  EXPECT_EQ(results.at(EnvTool::python).version, (ToolVersion{{3, 12, 1}}));
}

TEST(ToolProbe, AProfileThatExitsFailsTheRun) {
  FakeHome home;
  home.profile("exit 1\n");
  EXPECT_EQ(probe(home, {EnvTool::node}),
            ToolProbeOutcome(
                ProbeFailed{"the shell exited (exited with code 1) before the check finished"}));
}

TEST(ToolProbe, AShellThatOverstaysIsStoppedAndTimesOut) {
  FakeHome home;
  home.profile("sleep 600\n");
  EXPECT_EQ(probe(home, {EnvTool::node}, Duration::milliseconds(200)),
            ToolProbeOutcome(ProbeTimedOut{Duration::milliseconds(200)}));
}

TEST(ToolProbe, NoToolsStartsNoShell) {
  FakeHome home;
  home.profile("exit 1\n");
  EXPECT_EQ(probe(home, {}), ToolProbeOutcome(ProbeFinished{}));
}

TEST(ToolProbe, AShellThatCannotStartFails) {
  FakeHome home;
  const ToolProbe tool;
  const ToolProbeOutcome outcome =
      test::runBlocking(tool.run({EnvTool::node}, (home.bin() / "missing-folder").string(),
                                 ShellMode::direct, home.environment(), std::nullopt));
  EXPECT_TRUE(std::holds_alternative<ProbeFailed>(outcome));
}

TEST(ToolProbe, OtherLoginShellsWhereInstalled) {
  std::vector<std::string> shells;
  for (const std::string shell : {"/usr/bin/zsh", "/usr/bin/fish"}) {
    if (::access(shell.c_str(), X_OK) == 0) {
      shells.push_back(shell);
    }
  }
  if (shells.empty()) {
    GTEST_SKIP() << "neither zsh nor fish is installed";
  }
  for (const std::string& shell : shells) {
    SCOPED_TRACE(shell);
    FakeHome home;
    const ToolProbeOutcome outcome = probe(home, {EnvTool::node}, ToolProbe::defaultTimeout, shell);
    EXPECT_TRUE(std::holds_alternative<ProbeFinished>(outcome));
  }
}

}  // namespace
}  // namespace pierwick
