#include "core/environment/requirement_scanner.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/testing/file_contents.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using Op = VersionComparator::Op;
using test::TempDir;

void put(const std::filesystem::path& root, const std::string& relative, std::string_view text) {
  std::filesystem::create_directories((root / relative).parent_path());
  test::writeFile(root / relative, text);
}

VersionSpec pinned(std::vector<std::int64_t> components) {
  return VersionSpec::check({{VersionComparator{Op::prefix, ToolVersion{std::move(components)}}}});
}

ProjectFiles local(const TempDir& dir) {
  return ProjectFiles(dir.path(), ProjectFiles::Reach::anywhere);
}

TEST(RequirementScanner, TheNearestFileWinsUpToTheRoot) {
  TempDir dir;
  put(dir.path(), ".nvmrc", "# pinned for the team\nv18\n");
  put(dir.path(), "apps/web/index.js", "");

  ScannedRequirements fromRoot = RequirementScanner::scan(local(dir), "./apps/web/");
  EXPECT_EQ(fromRoot.files, std::vector<std::string>{".nvmrc"});
  ASSERT_EQ(fromRoot.requirements.size(), 1u);
  EXPECT_EQ(fromRoot.requirements[0],
            (ToolRequirement{EnvTool::node, pinned({18}), ".nvmrc", std::nullopt, "v18"}));

  put(dir.path(), "apps/web/.nvmrc", "20.11.1 ignored\nlater");
  ScannedRequirements own = RequirementScanner::scan(local(dir), "apps/web");
  EXPECT_EQ(own.files, std::vector<std::string>{"apps/web/.nvmrc"});
  ASSERT_EQ(own.requirements.size(), 1u);
  EXPECT_EQ(own.requirements[0].raw, "20.11.1");
  EXPECT_EQ(own.requirements[0].location(), "apps/web/.nvmrc");
}

TEST(RequirementScanner, SearchesFromTheFolderDownToTheRoot) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"apps/web", {"apps/web", "apps", "."}},
      {"./apps//web/", {"apps/web", "apps", "."}},
      {".", {"."}},
      {"", {"."}},
      {"/srv/api", {"/srv/api"}},
      {"../sibling", {"../sibling"}},
  };
  for (const auto& [folder, expected] : cases) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(RequirementScanner::searchFolders(folder), expected);
  }
}

TEST(RequirementScanner, ReadsEveryFileKindInFileOrder) {
  TempDir dir;
  put(dir.path(), ".tool-versions", "nodejs 18.17.1 16.0.0\ngolang 1.21\n\npython 3.11.4\nruby\n");
  put(dir.path(), "mise.toml",
      "[env]\nnode = \"19\"\n[tools]\nnode = 20\n\"python\" = '3.12' # pinned\n"
      "ruby = { version = \"3.3.0\" }\n[tasks]\nnode = \"21\"\n");
  put(dir.path(), "package.json",
      R"({"engines":{"node":">=18","npm":9,"yarn":"^1.22"},"packageManager":"pnpm@8.6.0+sha256.abc"})");
  put(dir.path(), "pyproject.toml",
      "[project]\nname = \"x\"\nrequires-python = \">=3.9\"  # floor\nrequires-python = \"<4\"\n");
  put(dir.path(), "Gemfile", "source 'https://rubygems.org'\nruby \"~> 3.2.0\", \">= 3.2.1\"\n");

  const ScannedRequirements scanned = RequirementScanner::scan(local(dir), ".");
  EXPECT_EQ(scanned.files, (std::vector<std::string>{".tool-versions", "mise.toml", "package.json",
                                                     "pyproject.toml", "Gemfile"}));
  std::vector<std::string> seen;
  for (const ToolRequirement& requirement : scanned.requirements) {
    seen.push_back(std::string(rawValue(requirement.tool)) + " " + requirement.location() + " " +
                   requirement.raw);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "node .tool-versions:1 18.17.1",
                      "python .tool-versions:4 3.11.4",
                      "python mise.toml:5 3.12",
                      "ruby mise.toml:6 3.3.0",
                      "node package.json >=18",
                      "yarn package.json ^1.22",
                      "pnpm package.json pnpm@8.6.0",
                      "python pyproject.toml:3 >=3.9",
                      "ruby Gemfile:2 ~> 3.2.0",
                  }));
  EXPECT_EQ(scanned.requirements[6].spec, pinned({8, 6, 0}));
  EXPECT_EQ(scanned.requirements[8].spec,
            VersionSpec::check({{VersionComparator{Op::ge, ToolVersion{{3, 2, 0}}},
                                 VersionComparator{Op::lt, ToolVersion{{3, 3}}}}}));
  EXPECT_EQ(scanned.tools(), (std::vector<EnvTool>{EnvTool::node, EnvTool::pnpm, EnvTool::yarn,
                                                   EnvTool::python, EnvTool::ruby}));
}

TEST(RequirementScanner, ReadsThePackageManagerEntry) {
  const std::pair<std::string, std::vector<ToolRequirement>> cases[] = {
      {"pnpm@8.6.0+sha512.deadbeef",
       {{EnvTool::pnpm, pinned({8, 6, 0}), "package.json", std::nullopt, "pnpm@8.6.0"}}},
      {"yarn@4.0.0-rc.1",
       {{EnvTool::yarn, pinned({4, 0, 0}), "package.json", std::nullopt, "yarn@4.0.0-rc.1"}}},
      {"yarn@berry",
       {{EnvTool::yarn, VersionSpec::unchecked("yarn@berry isn't a version"), "package.json",
         std::nullopt, "yarn@berry"}}},
      {"bun@1.0.0", {}},
      {"@8.6.0", {}},
      {"pnpm", {}},
  };
  for (const auto& [entry, expected] : cases) {
    SCOPED_TRACE(entry);
    const std::string text = json{{"packageManager", entry}}.dump();
    EXPECT_EQ(RequirementScanner::parse("package.json", text, "package.json"), expected);
  }
}

TEST(RequirementScanner, SkipsLinesOfTheWrongShape) {
  const std::tuple<std::string, std::string, std::size_t> cases[] = {
      {"pyproject.toml", "name = 1 # requires-python = \">=3\"\n", 0},
      {"pyproject.toml", "x requires-python = \">=3.9\"\n", 0},
      {"pyproject.toml", "requires-python = \">=3.9\" extra\n", 0},
      {"Gemfile", "ruby file: \".ruby-version\"\n", 0},
      {"Gemfile", "ruby(\"3.3.0\")\n", 1},
      {"Gemfile", "ruby ''\n", 0},
      {".nvmrc", "# only a comment\n\n", 0},
      {"mise.toml", "[tools]\nnode = 20\n", 0},
      {"mise.toml", "[tools]\nnode = \"20\n", 0},
      {"package.json", "{not json", 0},
      {"package.json", "[1, 2]", 0},
      {"README.md", "node 20", 0},
  };
  for (const auto& [name, text, count] : cases) {
    SCOPED_TRACE(name + ": " + text);
    EXPECT_EQ(RequirementScanner::parse(name, text, name).size(), count);
  }
}

TEST(RequirementScanner, ListsReadFilesOnlyWhenSmallEnoughAndUTF8) {
  TempDir dir;
  // Exactly the limit is read; invalid JSON is listed without requirements.
  const std::string body = R"({"engines":{"node":"20"}})";
  put(dir.path(), "a/package.json", body + std::string(262144 - body.size(), ' '));
  put(dir.path(), "b/package.json", std::string(300000, ' '));
  put(dir.path(), "c/package.json", "{\"engines\":");
  put(dir.path(), "d/.nvmrc", "\xff\xfe");
  std::filesystem::create_directories(dir.path() / "e/.nvmrc");

  const ScannedRequirements atLimit = RequirementScanner::scan(local(dir), "a");
  EXPECT_EQ(atLimit.files, std::vector<std::string>{"a/package.json"});
  EXPECT_EQ(atLimit.requirements.size(), 1u);
  EXPECT_TRUE(RequirementScanner::scan(local(dir), "b").files.empty());
  const ScannedRequirements invalid = RequirementScanner::scan(local(dir), "c");
  EXPECT_EQ(invalid.files, std::vector<std::string>{"c/package.json"});
  EXPECT_TRUE(invalid.requirements.empty());
  EXPECT_TRUE(RequirementScanner::scan(local(dir), "d").files.empty());
  EXPECT_TRUE(RequirementScanner::scan(local(dir), "e").files.empty());
}

TEST(RequirementScanner, ReadsAnAppFromGitHubOnlyBeneathItsFolder) {
  TempDir outside;
  put(outside.path(), "secret", "20\n");
  TempDir dir;
  put(dir.path(), ".python-version", "3.11\n");
  put(dir.path(), "app/.python-version", "3.12\n");
  std::filesystem::create_symlink(outside.path() / "secret", dir.path() / "app/.nvmrc");
  std::filesystem::create_symlink("../.python-version", dir.path() / "app/.ruby-version");

  const ProjectFiles beneath(dir.path() / "app", ProjectFiles::Reach::beneathRoot);
  EXPECT_EQ(RequirementScanner::scan(beneath, ".").files,
            std::vector<std::string>{".python-version"});
  EXPECT_TRUE(RequirementScanner::scan(beneath, outside.path().string()).files.empty());
  // The same links are followed for the user's own project.
  const ProjectFiles anywhere(dir.path() / "app", ProjectFiles::Reach::anywhere);
  EXPECT_EQ(RequirementScanner::scan(anywhere, ".").files,
            (std::vector<std::string>{".nvmrc", ".python-version", ".ruby-version"}));
}

TEST(RequirementScanner, RequirementsRoundTripThroughJSON) {
  const ToolRequirement withLine{EnvTool::python, VersionSpec::parsePythonSpecifier(">=3.9"),
                                 "pyproject.toml", 12, ">=3.9"};
  const ToolRequirement withoutLine{EnvTool::yarn, VersionSpec::unchecked("yarn@x isn't a version"),
                                    "package.json", std::nullopt, "yarn@x"};
  EXPECT_EQ(json(withLine).get<ToolRequirement>(), withLine);
  EXPECT_FALSE(json(withoutLine).contains("line"));
  EXPECT_EQ(json(withoutLine).get<ToolRequirement>(), withoutLine);
  EXPECT_THROW(json::parse(R"({"tool":"bun","spec":{"unchecked":{"reason":"x"}},"source":"a",)"
                           R"("raw":"b"})")
                   .get<ToolRequirement>(),
               std::exception);
}

}  // namespace
}  // namespace pierwick
