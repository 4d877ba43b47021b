#include "core/environment/environment_report.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

HealthRow row(HealthStatus status, std::string title, std::string folder = ".") {
  HealthRow made;
  made.id = "version:" + folder + ":" + title;
  made.folder = std::move(folder);
  made.status = status;
  made.title = std::move(title);
  return made;
}

EnvironmentReport reportOf(std::vector<HealthRow> rows) {
  EnvironmentReport report;
  report.rows = std::move(rows);
  return report;
}

TEST(EnvironmentReport, SummarisesWarningsOnly) {
  const EnvironmentReport empty;
  EXPECT_EQ(empty.worst(), HealthStatus::pass);
  EXPECT_FALSE(empty.hasWarnings());
  EXPECT_EQ(empty.summary(), std::nullopt);
  EXPECT_EQ(empty.assistantSummary(), "Environment checks (0):");

  const std::pair<std::size_t, std::string> cases[] = {
      {1, "w1"},
      {2, "w1 · w2"},
      {3, "w1 · w2 · 1 more"},
      {5, "w1 · w2 · 3 more"},
  };
  for (const auto& [count, expected] : cases) {
    std::vector<HealthRow> rows{row(HealthStatus::error, "broken"),
                                row(HealthStatus::unchecked, "unknown")};
    for (std::size_t index = 1; index <= count; ++index) {
      rows.push_back(row(HealthStatus::warn, "w" + std::to_string(index)));
    }
    const EnvironmentReport report = reportOf(rows);
    EXPECT_EQ(report.summary(), expected);
    EXPECT_EQ(report.warnings().size(), count);
    EXPECT_EQ(report.worst(), HealthStatus::error);
  }
}

TEST(EnvironmentReport, FindsWarningsByFolderAndService) {
  HealthRow shared = row(HealthStatus::warn, "Node 18.19.0 active, project wants 20", "api");
  shared.alsoFolders = {"web"};
  EnvironmentReport report = reportOf({shared, row(HealthStatus::pass, "Ruby 3.3.0", "web")});
  report.serviceFolders = {{"frontend", "web"}};
  EXPECT_EQ(report.warningsInFolder("api").size(), 1u);
  EXPECT_EQ(report.warningsInFolder("web").size(), 1u);
  EXPECT_EQ(report.warningsForService("frontend").size(), 1u);
  EXPECT_TRUE(report.warningsForService("worker").empty());
}

TEST(EnvironmentReport, WritesTheAssistantSummaryWithDetails) {
  HealthRow detailed = row(HealthStatus::warn, "2 keys missing in .env");
  detailed.detail = "A, B";
  const EnvironmentReport report = reportOf({detailed, row(HealthStatus::pass, "Node 20.11.1")});
  EXPECT_EQ(
      report.assistantSummary(),
      "Environment checks (2):\n- [warn] 2 keys missing in .env — A, B\n- [pass] Node 20.11.1");
}

TEST(EnvironmentReport, CodesRowsAndReports) {
  HealthRow bare = row(HealthStatus::unchecked, ".env is unreadable");
  bare.kind = HealthRowKind::envKeys;
  const json bareJSON = json(bare);
  for (const char* key : {"detail", "source", "hint", "action", "tool"}) {
    EXPECT_FALSE(bareJSON.contains(key)) << key;
  }
  EXPECT_EQ(bareJSON.at("alsoFolders"), json::array());

  HealthRow full = row(HealthStatus::warn, "No .env — .env.example lists 1 key");
  full.kind = HealthRowKind::envKeys;
  full.action = CreateEnvFromTemplate{".env.example", ".env"};
  full.tool = EnvTool::node;
  full.hint = "hint";
  EXPECT_EQ(
      json(full).at("action"),
      json::parse(R"({"createEnvFromTemplate":{"template":".env.example","target":".env"}})"));

  EnvironmentReport report = reportOf({bare, full});
  report.inputsHash = std::string(64, 'a');
  report.serviceFolders = {{"web", "."}};
  report.checkedAt = Date(std::chrono::seconds(1700000000));
  EXPECT_EQ(json(report).get<EnvironmentReport>(), report);

  json withoutFolders = bareJSON;
  withoutFolders.erase("alsoFolders");
  EXPECT_THROW(withoutFolders.get<HealthRow>(), std::exception);
  json badStatus = bareJSON;
  badStatus["status"] = "fail";
  EXPECT_THROW(badStatus.get<HealthRow>(), std::exception);
}

}  // namespace
}  // namespace pierwick
