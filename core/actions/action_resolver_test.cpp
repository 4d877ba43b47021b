#include "core/actions/action_resolver.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

QuickAction openAction(std::string target, std::vector<std::string> problems = {}) {
  QuickAction action;
  action.id = ActionID{AppID::random(), ActionSource::config, "open-it"};
  action.title = "open-it";
  action.kind = ActionOpen{std::move(target)};
  action.problems = std::move(problems);
  return action;
}

QuickAction commandAction(std::string cwd) {
  QuickAction action = openAction("");
  action.kind = ActionCommand{"make test", std::move(cwd), {}, std::nullopt, std::nullopt};
  action.timeout = Duration::seconds(90);
  return action;
}

std::string outcome(const std::variant<ResolvedAction, ActionUnavailable>& result) {
  if (const auto* failure = std::get_if<ActionUnavailable>(&result)) {
    return "unavailable: " + failure->message;
  }
  const auto& resolved = std::get<ResolvedAction>(result);
  if (std::holds_alternative<ResolvedCommand>(resolved)) {
    return "command";
  }
  const auto& target = std::get<OpenTarget>(resolved);
  if (const auto* url = std::get_if<OpenURL>(&target)) {
    return "url " + url->url;
  }
  return "file " + std::get<OpenFile>(target).path.filename().string();
}

class ActionResolverTest : public testing::Test {
protected:
  ActionResolverTest() : root_(std::filesystem::canonical(project_.path())) {
    std::ofstream(root_ / "README.md") << "# hello";
    std::ofstream(root_ / "run.SH") << "echo hi";
    std::ofstream(root_ / "shop.desktop") << "[Desktop Entry]";
    std::ofstream(root_ / "tool") << "binary";
    ::chmod((root_ / "tool").c_str(), 0755);
    std::filesystem::create_directories(root_ / "docs");
    std::ofstream(outside_.path() / "secret.txt") << "outside";
    std::filesystem::create_symlink(outside_.path() / "secret.txt", root_ / "escape.txt");
    context_.projectPath = root_.string();
    context_.placeholders.appURL = "http://localhost:3000";
    context_.placeholders.serviceURLs = {{"web", "https://web.shop.test"}};
    context_.placeholders.servicePorts = {{"web", 3000}};
  }

  test::TempDir project_;
  test::TempDir outside_;
  std::filesystem::path root_;
  ActionContext context_;
};

TEST_F(ActionResolverTest, OpenTargetsOnAFixtureProject) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"README.md", "file README.md"},
      {"run.SH", "unavailable: run.SH can't be opened by an action: it could run code"},
      {"shop.desktop", "unavailable: shop.desktop can't be opened by an action: it could run code"},
      {"docs", "unavailable: docs can't be opened by an action: it could run code"},
      {"escape.txt", "unavailable: escape.txt resolves outside the project"},
      {"missing.md", "unavailable: Not found"},
      {"mailto:someone@example.test", "unavailable: Not found"},
      {"{url}/admin", "url http://localhost:3000/admin"},
      {"{url:web}/x?y={port:web}", "url https://web.shop.test/x?y=3000"},
      {"HTTPS://example.test", "url HTTPS://example.test"},
      {"http://", "unavailable: 'http://' isn't an http:// or https:// URL"},
      {"{url:db} and {url}", "unavailable: db has no port"},
      {"{URL}", "unavailable: Not found"},
      {"tool", "unavailable: tool can't be opened by an action: it could run code"},
  };
  for (const auto& [target, expected] : cases) {
    EXPECT_EQ(outcome(ActionResolver::resolve(openAction(target), context_)), expected) << target;
  }
}

TEST_F(ActionResolverTest, ChecksComeInOrderAndCommandsResolveTheirFolder) {
  ActionContext archived = context_;
  archived.archived = true;
  archived.folderMissing = true;
  const auto archivedResult = ActionResolver::resolve(openAction("x", {"bad"}), archived);
  EXPECT_EQ(std::get<ActionUnavailable>(archivedResult),
            (ActionUnavailable{PierwickError::Code::archived,
                               "App is archived. Unarchive it in Pierwick."}));
  ActionContext missing = context_;
  missing.folderMissing = true;
  EXPECT_EQ(std::get<ActionUnavailable>(ActionResolver::resolve(openAction("x"), missing)),
            (ActionUnavailable{PierwickError::Code::folderMissing,
                               "The project folder is missing: " + root_.string()}));
  EXPECT_EQ(outcome(ActionResolver::resolve(openAction("ftp://x", {"first", "second"}), context_)),
            "unavailable: first");

  const auto resolved = ActionResolver::resolve(commandAction("."), context_);
  const auto& command = std::get<ResolvedCommand>(std::get<ResolvedAction>(resolved));
  EXPECT_EQ(command.fingerprint, command.inputs.fingerprint());
  EXPECT_EQ(command.timeout, Duration::seconds(90));
  EXPECT_EQ(std::get<ResolvedAction>(ActionResolver::resolve(commandAction("."), context_)),
            std::get<ResolvedAction>(resolved));
  EXPECT_EQ(outcome(ActionResolver::resolve(commandAction("nowhere"), context_)),
            "unavailable: Working directory nowhere: Not found");
  std::filesystem::create_directory_symlink(outside_.path(), root_ / "out");
  EXPECT_EQ(outcome(ActionResolver::resolve(commandAction("out"), context_)),
            "unavailable: Working directory out: out resolves outside the project");

  // A target that passed validation but expands to no web address.
  ActionContext noConfig = context_;
  noConfig.placeholders = ActionResolver::placeholderContext(nullptr, nullptr, {"shop.example"});
  EXPECT_EQ(outcome(ActionResolver::resolve(openAction("{url}"), noConfig)),
            "unavailable: 'shop.example' isn't an http:// or https:// URL");
}

TEST(ActionPlaceholdersTest, ExpansionAndContextWithAndWithoutARoutePlan) {
  AppConfig config("shop", {ServiceConfig("db", "postgres"), ServiceConfig("api", "go run ."),
                            ServiceConfig("web", "npm start")});
  config.services[1].ports = {8080};
  config.services[2].ports = {3000, 3001};
  const PlaceholderContext local = ActionResolver::placeholderContext(&config, nullptr, {"x"});
  EXPECT_EQ(local.appURL, "http://localhost:8080") << "the first service with a port";
  EXPECT_EQ(local.servicePorts, (std::map<std::string, int>{{"api", 8080}, {"web", 3000}}));
  EXPECT_EQ(local.serviceURLs.at("web"), "http://localhost:3000");
  EXPECT_FALSE(local.serviceURLs.contains("db"));

  config.services[2].primary = true;
  AppRouteURLs routes;
  routes.serviceURLs = {{"web", "https://web.shop.test"}, {"db", "https://db.shop.test"}};
  const PlaceholderContext routed = ActionResolver::placeholderContext(&config, &routes, {});
  EXPECT_EQ(routed.appURL, "https://web.shop.test") << "the primary service's routed URL";
  EXPECT_EQ(routed.serviceURLs.at("db"), "https://db.shop.test");
  routes.appURL = "https://shop.test";
  EXPECT_EQ(ActionResolver::placeholderContext(&config, &routes, {}).appURL, "https://shop.test");

  const PlaceholderContext none = ActionResolver::placeholderContext(nullptr, &routes, {});
  EXPECT_EQ(none, PlaceholderContext{});
  EXPECT_EQ(ActionResolver::placeholderContext(nullptr, nullptr, {"https://a", "https://b"}).appURL,
            "https://a");

  const auto expand = [&](std::string_view target) -> std::string {
    auto result = ActionResolver::expandPlaceholders(target, local);
    if (const auto* failure = std::get_if<ActionUnavailable>(&result)) {
      return "! " + failure->message;
    }
    return std::get<std::string>(result);
  };
  EXPECT_EQ(expand("{url}/a{port:web}{URL}{other}"), "http://localhost:8080/a3000{URL}{other}");
  EXPECT_EQ(expand("{port}"), "! unknown placeholder");
  EXPECT_EQ(expand("{port:db}{url:none}"), "! db has no port");
  EXPECT_EQ(expand("{url:}"), "!  has no port");
  EXPECT_EQ(std::get<ActionUnavailable>(ActionResolver::expandPlaceholders("{url}", none)).message,
            "this project has no URL yet");
}

}  // namespace
}  // namespace pierwick
