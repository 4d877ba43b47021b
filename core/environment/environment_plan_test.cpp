#include "core/environment/environment_plan.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/sha256.h"
#include "core/testing/file_contents.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using test::TempDir;

class EnvironmentPlanTest : public ::testing::Test {
protected:
  EnvironmentPlanTest() {
    put(".nvmrc", "20\n");
    put("api/package.json", R"({"engines":{"node":">=18"}})");
    put(".env.example", "A=1\nB=2\n");
    put(".env", "A=1\n");
    inputs_.projectPath = project_.path().string();
    inputs_.baseEnvironment = {{"SHELL", "/bin/bash"}, {"HOME", "/home/ann"}};
    inputs_.targets = {
        {".", ShellMode::interactiveLogin, {{"PORT", "3000"}, {"APP", "x"}}, {"web"}},
        {"api", ShellMode::login, {}, {"api"}},
    };
    inputs_.envFiles = {{".env", {"Z"}}};
  }

  void put(const std::string& relative, std::string_view text) {
    std::filesystem::create_directories((project_.path() / relative).parent_path());
    test::writeFile(project_.path() / relative, text);
  }

  std::string hash() const { return EnvironmentPlan::make(inputs_, installed()).inputsHash; }
  InstalledVersions installed() const { return InstalledVersions{home_.path().string(), {}}; }

  TempDir project_;
  TempDir home_;
  EnvironmentInputs inputs_;
};

TEST_F(EnvironmentPlanTest, HashesTheLinesOfTheInputs) {
  const EnvironmentPlan plan = EnvironmentPlan::make(inputs_, installed());
  ASSERT_EQ(plan.targets.size(), 2u);
  EXPECT_EQ(plan.targets[1].scanned.files,
            (std::vector<std::string>{".nvmrc", "api/package.json"}));
  EXPECT_EQ(plan.envResults[0].result, EnvTemplateResult(CheckedEnvFile{".env.example", {"B"}}));

  // Each line with a zero byte after it; the last is the installed-versions fingerprint of
  // node, empty for an empty home folder.
  const std::vector<std::string> lines = {
      "/bin/bash",
      "target . interactive-login",
      "env APP=x",
      "env PORT=3000",
      "requirement node .nvmrc 20",
      "target api login",
      "requirement node .nvmrc 20",
      "requirement node api/package.json >=18",
      R"(envfile .env Z checked(template: ".env.example", missing: ["B"]))",
      "",
  };
  std::string stream;
  for (const std::string& line : lines) {
    stream += line;
    stream.push_back('\0');
  }
  EXPECT_EQ(plan.inputsHash, sha256Hex(stream));
  EXPECT_EQ(plan.inputsHash, "a2eb4aaf5e7c22afc3d460a38575a492d5745217a116115421bae54b73d0bf8c");
}

TEST_F(EnvironmentPlanTest, HashOnlyWhatTheCheckDependsOn) {
  const std::string original = hash();

  inputs_.targets[0].services = {"web", "admin"};
  inputs_.sandbox = SandboxSpec{AppID::random(), "/tmp/p.sb", std::string(64, '0')};
  inputs_.appID = AppID::random();
  inputs_.baseEnvironment["PATH"] = "/elsewhere";
  EXPECT_EQ(hash(), original);

  inputs_.baseEnvironment["SHELL"] = "/bin/zsh";
  EXPECT_NE(hash(), original);
  inputs_.baseEnvironment["SHELL"] = "/bin/bash";

  std::swap(inputs_.targets[0], inputs_.targets[1]);
  EXPECT_NE(hash(), original);
  std::swap(inputs_.targets[0], inputs_.targets[1]);

  put(".nvmrc", "20.1\n");
  EXPECT_NE(hash(), original);
  put(".nvmrc", "20\n");
  EXPECT_EQ(hash(), original);

  put(".env", "A=1\nB=1\n");
  EXPECT_NE(hash(), original);
}

TEST_F(EnvironmentPlanTest, InstalledVersionsCountOnlyForLocalApps) {
  const std::string local = hash();
  std::filesystem::create_directories(home_.path() / ".nvm/versions/node/v20.11.1");
  EXPECT_NE(hash(), local);

  inputs_.origin = AppOrigin::github;
  const std::string github = hash();
  std::filesystem::create_directories(home_.path() / ".nvm/versions/node/v21.0.0");
  EXPECT_EQ(hash(), github);
}

TEST(Sha256, FeedsPieceByPieceLikeOneText) {
  Sha256 digest;
  digest.update("abc");
  digest.update("");
  digest.update("def");
  const std::vector<std::string> pairs = lowercaseHexPairs(digest.finish());
  ASSERT_EQ(pairs.size(), 32u);
  std::string joined;
  for (const std::string& pair : pairs) {
    joined += pair;
  }
  EXPECT_EQ(joined, sha256Hex("abcdef"));
  // A byte below 16 keeps its leading zero.
  Sha256Digest low{};
  low[0] = 0x0a;
  EXPECT_EQ(lowercaseHexPairs(low)[0], "0a");
}

}  // namespace
}  // namespace pierwick
