#include "core/config/action_validation.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using Problems = std::vector<std::string>;

ActionKind command(std::string run, std::string cwd = ".") {
  ActionCommand value;
  value.run = std::move(run);
  value.cwd = std::move(cwd);
  return value;
}

TEST(ActionValidation, ProblemsInOrder) {
  const std::set<std::string> services = {"web", "db"};
  const std::string invalid =
      "' (use lowercase letters, digits, '-' and '_', starting with a letter or digit)";
  struct Case {
    std::string name;
    std::optional<ActionKind> kind;
    std::vector<std::string> needs;
    bool noServices;
    Problems problems;
  };
  const Case cases[] = {
      {"seed", command("./seed"), {"db"}, false, {}},
      {"-seed", std::nullopt, {}, false, {"invalid action name '-seed" + invalid}},
      {"_seed", std::nullopt, {}, false, {"invalid action name '_seed" + invalid}},
      {"", std::nullopt, {}, false, {"invalid action name '" + invalid}},
      {"Seed", std::nullopt, {}, false, {"invalid action name 'Seed" + invalid}},
      {"start",
       std::nullopt,
       {},
       false,
       {"'start' is a built-in command; choose another action name"}},
      {"a",
       std::nullopt,
       {"x", "y"},
       false,
       {"needs unknown service 'x'", "needs unknown service 'y'"}},
      {"a",
       std::nullopt,
       {"x", "y"},
       true,
       {"'needs' isn't available for a project without services"}},
      {"a", command(" \t "), {}, false, {"'run' must not be empty"}},
      {"a", command("x", "/etc"), {}, false, {"cwd '/etc' must be relative to the project folder"}},
      {"a", command("x", "a/../../b"), {}, false, {"cwd 'a/../../b' leaves the project folder"}},
      {"a", ActionOpen{" \t"}, {}, false, {"'open' must not be empty"}},
      {"a", ActionOpen{"{url}"}, {}, false, {}},
      {"a", ActionOpen{"{port}"}, {}, false, {"'{port}' needs a service: {port:<service>}"}},
      {"a", ActionOpen{"{url:api}/x"}, {}, false, {"'{url:api}' names unknown service 'api'"}},
      {"a",
       ActionOpen{"{url:api}/x"},
       {},
       true,
       {"'{url:api}' isn't available for a project without services"}},
      {"a",
       ActionOpen{"http://localhost:{port:web}/{other}"},
       {},
       false,
       {"'open' has an unknown placeholder (use {url}, {url:<service>} or {port:<service>})"}},
      {"a",
       ActionOpen{"FTP://files"},
       {},
       false,
       {"'open' URLs must be http:// or https:// (got 'ftp://')"}},
      {"a", ActionOpen{"HTTPS://example.com"}, {}, false, {}},
      {"a",
       ActionOpen{"../outside.html"},
       {},
       false,
       {"'../outside.html' leaves the project folder"}},
      {"a", ActionOpen{"docs/index.html"}, {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ActionValidation::validate(c.name, c.kind, c.needs, services, c.noServices),
              c.problems);
  }
  EXPECT_TRUE(ActionValidation::isValidName("db-seed_2"));
  EXPECT_FALSE(ActionValidation::isValidName("logs"));
  EXPECT_TRUE(ActionValidation::hasInvalidNameCharacter("a.b"));
}

TEST(ProjectContainment, ChecksTheTextAlone) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", std::nullopt},
      {".", std::nullopt},
      {"a/b/../..", std::nullopt},
      {"a//b/./c", std::nullopt},
      {"..", "'..' leaves the project folder"},
      {"a/../../b", "'a/../../b' leaves the project folder"},
      {"/abs", "'/abs' must be relative to the project folder"},
      {"~/x", "'~/x' must be relative to the project folder"},
  };
  for (const auto& [path, problem] : cases) {
    EXPECT_EQ(ProjectContainment::check(path), problem) << path;
  }
}

TEST(ProjectContainment, ResolvesOnDiskAndRefusesLinksOut) {
  test::TempDir outside;
  test::TempDir project;
  const std::filesystem::path root = std::filesystem::canonical(project.path());
  std::filesystem::create_directories(root / "docs");
  std::ofstream(root / "docs" / "index.html") << "hi";
  std::filesystem::create_directory_symlink(outside.path(), root / "escape");

  using Result = std::variant<std::filesystem::path, ContainmentFailure>;
  EXPECT_EQ(ProjectContainment::resolve(".", root), Result(root));
  EXPECT_EQ(ProjectContainment::resolve("docs/../docs/index.html", root),
            Result(root / "docs" / "index.html"));
  EXPECT_EQ(ProjectContainment::resolve("escape", root),
            Result(ContainmentFailure{ContainmentOutside{"escape"}}));
  EXPECT_EQ(ProjectContainment::resolve("/etc", root),
            Result(ContainmentFailure{ContainmentOutside{"/etc"}}));
  const Result missing = ProjectContainment::resolve("nothing.txt", root);
  ASSERT_TRUE(std::holds_alternative<ContainmentFailure>(missing));
  EXPECT_EQ(text(std::get<ContainmentFailure>(missing)), "Not found");
  EXPECT_EQ(text(ContainmentFailure{ContainmentOutside{"escape"}}),
            "escape resolves outside the project");
}

}  // namespace
}  // namespace pierwick
