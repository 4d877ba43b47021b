// The loader on real files in a temporary folder: which edits move the revision hash and which
// move the fingerprint the user approved, overlay merging, and the failures that a user sees.
#include "core/config/config_loader.h"

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/config/shop_config_fixture.h"
#include "core/testing/file_contents.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using test::replaced;
using test::TempDir;
using test::writeFile;

TEST(ConfigLoader, MergesTheOverlayAndLocatesItsIssuesInIt) {
  TempDir project;
  const auto base = project.path() / "pierwick.yaml";
  const auto overlay = ConfigLoader::localOverlayURL(base);
  writeFile(base, test::shopConfig);

  const ConfigLoadResult alone = ConfigLoader::load(base, overlay, ShellMode::login);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->files, std::vector<std::string>{base.string()});

  writeFile(overlay, "services:\n  web:\n    command: npm start\n    ports: [3005]\n");
  const ConfigLoadResult merged = ConfigLoader::load(base, overlay, ShellMode::login);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->files, (std::vector<std::string>{base.string(), overlay.string()}));
  const ServiceConfig* web = merged->config.service("web");
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->command, "npm start");
  EXPECT_EQ(web->ports, std::vector<int>{3005});
  EXPECT_EQ(web->dependsOn, std::vector<std::string>{"api"});
  EXPECT_EQ(merged, ConfigLoader::load(base, overlay, ShellMode::login));

  writeFile(overlay, "services:\n  web:\n    command: [npm, start]\n");
  const ConfigLoadResult typeError = ConfigLoader::load(base, overlay, ShellMode::login);
  ASSERT_FALSE(typeError);
  EXPECT_EQ(typeError.error().issues.front().location.file, overlay.string());

  writeFile(overlay, "services: [\n");
  const ConfigLoadResult syntaxError = ConfigLoader::load(base, overlay, ShellMode::login);
  ASSERT_FALSE(syntaxError);
  ASSERT_EQ(syntaxError.error().issues.size(), 1u);
  EXPECT_EQ(syntaxError.error().issues.front().location.file, overlay.string());

  writeFile(overlay, "\xff\xfe not text");
  EXPECT_EQ(ConfigLoader::load(base, overlay, ShellMode::login), alone);
}

TEST(ConfigLoader, ABaseFileThatCannotBeReadIsOneIssue) {
  TempDir project;
  const auto missing = project.path() / "pierwick.yaml";
  const auto folder = project.path() / "folder.yaml";
  const auto binary = project.path() / "binary.yaml";
  std::filesystem::create_directory(folder);
  writeFile(binary, "name: \xff\xfe\n");
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {missing, "config file not found: " + missing.string()},
      {folder, "config file could not be read: " + folder.string()},
      {binary, "config file could not be read: " + binary.string()},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path.string());
    const ConfigLoadResult result = ConfigLoader::load(path, std::nullopt, ShellMode::login);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().issues,
              (std::vector<ConfigIssue>{{{path.string(), 1, 1}, "", message}}));
  }
}

// Each alias of a long value would become a copy of it in the decoded environment: a small file
// could make the load take seconds and hundreds of MiB, or end in std::bad_alloc.
TEST(ConfigLoader, AliasesOfALongValueAreOneLocatedIssueNotAHugeConfiguration) {
  std::string text = "name: Shop\nx-big: &big '" + std::string(64 * 1024, 'x') +
                     "'\nservices:\n  web:\n    command: run\n    env:\n";
  for (int alias = 1; alias <= 200; ++alias) {
    text += fmt::format("      K{:03}: *big\n", alias);
  }
  const ConfigLoadResult result =
      ConfigLoader::loadTexts(text, "pierwick.yaml", std::nullopt, std::nullopt, ShellMode::login);
  ASSERT_FALSE(result);
  // The 129th alias, on line 135, takes the expanded text past 8 MiB.
  EXPECT_EQ(result.error().issues,
            (std::vector<ConfigIssue>{
                {{"pierwick.yaml", 135, 13},
                 "",
                 "could not parse YAML: aliases expand to too much text (more than 8 MiB)"}}));
}

TEST(ConfigLoader, ValidatesUnsavedTextKeepingActionProblemsApart) {
  const ConfigValidation syntax =
      ConfigLoader::validateText("services: [\n", "pierwick.yaml", ShellMode::login);
  EXPECT_EQ(syntax.blocking.size(), 1u);
  EXPECT_TRUE(syntax.actions.empty());

  const std::string actionOnly =
      std::string(test::shopConfig) + "actions:\n  seed:\n    run: \"\"\n";
  const ConfigValidation actions =
      ConfigLoader::validateText(actionOnly, "pierwick.yaml", ShellMode::login);
  EXPECT_TRUE(actions.blocking.empty());
  EXPECT_FALSE(actions.actions.empty());

  const std::string cycle =
      replaced(actionOnly, "    ports: [4000]\n", "    ports: [4000]\n    depends_on: [web]\n");
  const ConfigValidation both =
      ConfigLoader::validateText(cycle, "pierwick.yaml", ShellMode::login);
  EXPECT_FALSE(both.blocking.empty());
  ASSERT_EQ(both.actions.size(), actions.actions.size());  // one line lower, same problem
  EXPECT_EQ(both.actions.front().message, actions.actions.front().message);
  EXPECT_EQ(both.all().size(), both.blocking.size() + both.actions.size());
}

TEST(ConfigLoader, NamesOverlaysAndRecognisesConfigFiles) {
  const std::pair<const char*, const char*> overlays[] = {
      {"/p/pierwick.yaml", "/p/pierwick.local.yaml"},
      {"/p/app.yml", "/p/app.local.yml"},
      {"/p/a.b.yaml", "/p/a.b.local.yaml"},
      {"/p/name", "/p/name.local.yaml"},
  };
  for (const auto& [file, overlay] : overlays) {
    EXPECT_EQ(ConfigLoader::localOverlayURL(file), overlay);
  }
  EXPECT_TRUE(ConfigLoader::isConfigFile("/p/pierwick.yaml", "/p/"));
  EXPECT_TRUE(ConfigLoader::isConfigFile("/p/Pierwick.YAML", "/p"));
  EXPECT_TRUE(ConfigLoader::isConfigFile("/p/pierwick.local.yaml", "/p"));
  EXPECT_FALSE(ConfigLoader::isConfigFile("/p/sub/pierwick.yaml", "/p"));
  EXPECT_FALSE(ConfigLoader::isConfigFile("/p/other.yaml", "/p"));
}

}  // namespace
}  // namespace pierwick
