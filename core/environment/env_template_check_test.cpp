#include "core/environment/env_template_check.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/environment/dotenv_keys.h"
#include "core/testing/file_contents.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using Names = std::vector<std::string>;
using test::TempDir;

TEST(DotenvKeys, ReadsNamesOnly) {
  const std::pair<std::string, Names> cases[] = {
      {"", {}},
      {"# only comments\n\n   \n", {}},
      {"export FOO=1\nexport   BAR = 2\nexportBAZ=1\nexport\n", {"FOO", "BAR", "exportBAZ"}},
      {"KEY = value\nLONE\nKEY#x=1\n1KEY=x\nMY-KEY=x\nCAF\xc3\x89=1\nOK=1", {"KEY", "OK"}},
      {"A=1\nB=2\nA=3\n", {"A", "B"}},
      {"A=\"x\nB=1\"\nC=2\n", {"A", "C"}},
      {"A=\"x\\\"\nB=1\"\nC=2\n", {"A", "C"}},
      {"A='x\\'\nB=1\n", {"A", "B"}},
      {"A=`multi\nB=1`\nC=1\n", {"A", "C"}},
      {"A=1\r\nB=2\r\n\r\nC=3", {"A", "B", "C"}},
      {"  \tINDENTED=1 # trailing comment\n", {"INDENTED"}},
      {"A=\"never closed\nB=1\n", {"A"}},
      {"A=1\nTRAILING", {"A"}},
      {"_x9=1\n=novalue\n", {"_x9"}},
  };
  for (const auto& [data, expected] : cases) {
    SCOPED_TRACE(data);
    EXPECT_EQ(DotenvKeys::keys(data), expected);
  }
}

TEST(EnvTemplateCheck, ListsTemplateCandidates) {
  EXPECT_EQ(EnvTemplateCheck::templateCandidates(".env"),
            (Names{".env.example", ".env.sample", ".env.template", ".env.dist"}));
  EXPECT_EQ(
      EnvTemplateCheck::templateCandidates("apps/web/.env.local"),
      (Names{"apps/web/.env.local.example", "apps/web/.env.local.sample",
             "apps/web/.env.local.template", "apps/web/.env.local.dist", "apps/web/.env.example",
             "apps/web/.env.sample", "apps/web/.env.template", "apps/web/.env.dist"}));
  EXPECT_EQ(EnvTemplateCheck::templateCandidates(".env.example"),
            (Names{".env.example.example", ".env.example.sample", ".env.example.template",
                   ".env.example.dist", ".env.sample", ".env.template", ".env.dist"}));
}

class EnvFileFixture : public ::testing::Test {
protected:
  void put(const std::string& relative, std::string_view text) {
    std::filesystem::create_directories((dir_.path() / relative).parent_path());
    test::writeFile(dir_.path() / relative, text);
  }
  EnvTemplateResult check(const std::string& envFile, std::set<std::string> configKeys = {}) {
    return EnvTemplateCheck::check(envFile, files(), configKeys);
  }
  std::string title(const std::string& envFile, std::set<std::string> configKeys = {}) {
    const std::optional<HealthRow> made =
        EnvTemplateCheck::row(envFile, check(envFile, std::move(configKeys)));
    return made ? made->title : "(no row)";
  }
  ProjectFiles files() const { return ProjectFiles(dir_.path(), ProjectFiles::Reach::anywhere); }

  TempDir dir_;
};

TEST_F(EnvFileFixture, ComparesAnEnvFileWithItsTemplate) {
  EXPECT_EQ(check(".env"), EnvTemplateResult(NoTemplate{}));
  EXPECT_EQ(title(".env"), "(no row)");

  put(".env.example", "ONLY=1\n");
  EXPECT_EQ(check(".env"), EnvTemplateResult(MissingEnvFile{".env.example", 1}));
  const HealthRow missingFile = *EnvTemplateCheck::row(".env", check(".env"));
  EXPECT_EQ(missingFile.title, "No .env — .env.example lists 1 key");
  EXPECT_EQ(missingFile.status, HealthStatus::warn);
  EXPECT_EQ(missingFile.action, (CreateEnvFromTemplate{".env.example", ".env"}));
  EXPECT_EQ(missingFile.id, "envKeys:.env");

  put(".env.example", "A=1\nB=2\nC=3\nD=4\n");
  put(".env", "# nothing yet\n");
  EXPECT_EQ(title(".env", {"D"}), "3 keys missing in .env");
  EXPECT_EQ(EnvTemplateCheck::row(".env", check(".env", {"D"}))->detail, "A, B, C");
  put(".env", "A=1\nB=2\n");
  EXPECT_EQ(title(".env", {"D"}), "1 key missing in .env");
  put(".env", "A=1\nB=2\nC=3\n");
  EXPECT_EQ(title(".env", {"D"}), ".env has every key in .env.example");
  EXPECT_EQ(EnvTemplateCheck::row(".env", check(".env", {"D"}))->status, HealthStatus::pass);
}

TEST_F(EnvFileFixture, ReportsFilesItCannotRead) {
  put("apps/api/.env.sample", "KEY=1\n");
  put("apps/api/.env", std::string(262144, '#'));
  EXPECT_EQ(check("apps/api/.env"),
            EnvTemplateResult(CheckedEnvFile{"apps/api/.env.sample", {"KEY"}}));
  const HealthRow inFolder = *EnvTemplateCheck::row("apps/api/.env", check("apps/api/.env"));
  EXPECT_EQ(inFolder.title, "1 key missing in apps/api/.env");
  EXPECT_EQ(inFolder.folder, "apps/api");

  put("apps/api/.env", std::string(262145, '#'));
  const HealthRow tooLarge = *EnvTemplateCheck::row("apps/api/.env", check("apps/api/.env"));
  EXPECT_EQ(tooLarge.title, "apps/api/.env is too large to check");
  EXPECT_EQ(tooLarge.status, HealthStatus::unchecked);

  put(".env.example", std::string(262145, '#'));
  EXPECT_EQ(title(".env"), ".env.example is too large to check");

  put("web/.env.template", "X=1\n");
  std::filesystem::create_directories(dir_.path() / "web/.env");
  EXPECT_EQ(title("web/.env"), "web/.env is unreadable");
}

TEST_F(EnvFileFixture, AppsFromGitHubReadOnlyBeneathTheirFolder) {
  TempDir outside;
  test::writeFile(outside.path() / "template", "SECRET_NAME=1\n");
  std::filesystem::create_symlink(outside.path() / "template", dir_.path() / ".env.example");
  const ProjectFiles beneath(dir_.path(), ProjectFiles::Reach::beneathRoot);
  EXPECT_EQ(EnvTemplateCheck::check(".env", beneath, {}), EnvTemplateResult(NoTemplate{}));
  EXPECT_EQ(EnvTemplateCheck::check(".env", files(), {}),
            EnvTemplateResult(MissingEnvFile{".env.example", 1}));
}

TEST(EnvTemplateResult, HasAFixedHashText) {
  EXPECT_EQ(hashText(CheckedEnvFile{".env.example", {"A", "B\""}}),
            R"(checked(template: ".env.example", missing: ["A", "B\""]))");
  EXPECT_EQ(hashText(CheckedEnvFile{".env.example", {}}),
            R"(checked(template: ".env.example", missing: []))");
  EXPECT_EQ(hashText(MissingEnvFile{"t", 3}), R"(missingEnvFile(template: "t", keyCount: 3))");
  EXPECT_EQ(hashText(UnreadableEnvFile{"t", ".env", "unreadable"}),
            R"(unreadable(template: "t", file: ".env", reason: "unreadable"))");
  EXPECT_EQ(hashText(NoTemplate{}), "noTemplate");
}

}  // namespace
}  // namespace pierwick
