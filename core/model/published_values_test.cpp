// The published values' JSON: what a reader of an older or newer record gets, and what it refuses.
#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/model/app_snapshot.h"
#include "core/model/engine_snapshot.h"
#include "core/model/folder_status.h"
#include "core/model/pierwick_event.h"
#include "core/model/service_info.h"
#include "core/model/trust_status.h"

namespace pierwick {
namespace {

const AppID app = AppID::random();
const AppID parentApp = AppID::random();

AppSnapshot fullSnapshot() {
  AppSnapshot snapshot;
  snapshot.id = app;
  snapshot.name = "Shop";
  snapshot.description = "the shop";
  snapshot.projectPath = "/home/ann/src/shop";
  snapshot.configLocation = ConfigLocation::project;
  snapshot.trust = TrustStatus::trusted;
  snapshot.services = {
      ServiceSnapshot::initial(ServiceID{app, "web"}, false, RestartPolicyKind::no)};
  snapshot.serviceInfo["web"] =
      ServiceInfo{TCPCheck{"localhost", 3000}, {3000}, {"db"}, "npm start", Duration::seconds(120)};
  snapshot.gitBranch = "main";
  snapshot.autostart = true;
  snapshot.worktree =
      WorktreeLink{parentApp, "/src/shop/.git", "/src/shop/.git/worktrees/a", 1, "feature"};
  snapshot.worktreeOffset = 100;
  snapshot.worktreeBlocker = "blocked";
  snapshot.portWarnings = {PortWarning{"web", "fixed port"}};
  snapshot.orphanedWorktree = true;
  snapshot.trustInheritedFrom = parentApp;
  return snapshot;
}

// Decodes `value` as T and gives the error's text, or "" when it decoded.
template <class T>
std::string decodeFailure(const json& value) {
  try {
    value.get<T>();
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

TEST(EventPayloadJSON, ExactlyOneCaseKeyCounts) {
  const json removed = {{"appRemoved", {{"_0", app}}}, {"somethingNewer", 1}};
  const EventPayload payload = removed.get<EventPayload>();
  ASSERT_TRUE(std::holds_alternative<events::AppRemoved>(payload));
  EXPECT_EQ(std::get<events::AppRemoved>(payload).app, app);

  const json twoCases = {{"appRemoved", {{"_0", app}}}, {"trustChanged", {{"_0", app}}}};
  EXPECT_EQ(decodeFailure<EventPayload>(twoCases), "Invalid number of keys found, expected one.");
  EXPECT_EQ(decodeFailure<EventPayload>(json{{"other", 1}}),
            "Invalid number of keys found, expected one.");
  EXPECT_NE(decodeFailure<EventPayload>(json{{"trustChanged", json::object()}}), "");
}

TEST(EventPayloadJSON, ValuesArePositionalAndAnAbsentActivityAppIsLeftOut) {
  const json activity = EventPayload{events::ActivityChanged{}};
  EXPECT_EQ(activity, json::parse(R"({"activityChanged":{}})"));
  EXPECT_FALSE(activity.get<EventPayload>().valueless_by_exception());
  EXPECT_EQ(std::get<events::ActivityChanged>(activity.get<EventPayload>()).app, std::nullopt);
  EXPECT_EQ(std::get<events::ActivityChanged>(
                json{{"activityChanged", {{"_0", nullptr}}}}.get<EventPayload>())
                .app,
            std::nullopt);

  const RunID run = RunID::random();
  const json health =
      EventPayload{events::HealthResult{ServiceID{app, "web"}, run, HealthResult{}}};
  EXPECT_EQ(health["healthResult"]["_1"], json(run));
  EXPECT_TRUE(health["healthResult"].contains("_2"));

  const PierwickEvent resync{7, std::make_shared<const EventPayload>(events::ResyncRequired{7})};
  EXPECT_EQ(json(resync), json::parse(R"({"seq":7,"payload":{"resyncRequired":{"_0":7}}})"));
  EXPECT_EQ(json(resync).get<PierwickEvent>().seq, 7u);
}

TEST(EventPayloadJSON, EveryCaseRoundTrips) {
  const RunID run = RunID::random();
  const std::vector<EventPayload> payloads = {
      events::AppAdded{fullSnapshot()},
      events::AppUpdated{fullSnapshot()},
      events::LogLines{ServiceID{app, "web"}, run, {}},
      events::ConfigError{app, {ConfigIssue{{"pierwick.yaml", 3, 5}, "services", "bad"}}},
      events::Metrics{MetricsBatch{{}, {AppMetrics{app, {}}}}},
      events::ActivityChanged{app},
      events::ActionRunEvicted{app, run},
  };
  for (const EventPayload& payload : payloads) {
    SCOPED_TRACE(caseName(payload));
    const json encoded = payload;
    EXPECT_EQ(json(encoded.get<EventPayload>()), encoded);
  }
}

TEST(AppSnapshotJSON, LaterMembersAreOptionalOrForgiving) {
  json record = fullSnapshot();
  EXPECT_EQ(record.get<AppSnapshot>(), fullSnapshot());

  // Only the first seventeen members, through "folderMissing".
  for (const char* later :
       {"actions", "actionIssues", "actionRuns", "worktree", "worktreeOffset", "worktreePresence",
        "worktreeBlocker", "portWarnings", "orphanedWorktree", "trustInheritedFrom"}) {
    record.erase(later);
  }
  const AppSnapshot early = record.get<AppSnapshot>();
  EXPECT_TRUE(early.actions.empty() && early.actionRuns.empty() && early.portWarnings.empty());
  EXPECT_FALSE(early.worktree || early.worktreeOffset || early.worktreeBlocker ||
               early.trustInheritedFrom || early.orphanedWorktree);
  EXPECT_TRUE(early.autostart);

  json forgiving = fullSnapshot();
  forgiving["actions"] = "x";
  forgiving["worktreeOffset"] = "x";
  EXPECT_TRUE(forgiving.get<AppSnapshot>().actions.empty());
  EXPECT_FALSE(forgiving.get<AppSnapshot>().worktreeOffset);

  const std::pair<const char*, json> failing[] = {{"stack", "x"},
                                                  {"autostart", "x"},
                                                  {"gitBranch", 3},
                                                  {"trust", "Trusted"},
                                                  {"name", nullptr}};
  for (const auto& [key, bad] : failing) {
    SCOPED_TRACE(key);
    json broken = fullSnapshot();
    broken[key] = bad;
    EXPECT_NE(decodeFailure<AppSnapshot>(broken), "");
  }

  json withoutFlags = fullSnapshot();
  withoutFlags.erase("autostart");
  withoutFlags.erase("stack");
  EXPECT_FALSE(withoutFlags.get<AppSnapshot>().autostart);
}

TEST(AppSnapshot, EqualityCoversEveryMember) {
  AppSnapshot other = fullSnapshot();
  other.needsAttention = !other.needsAttention;
  EXPECT_NE(other, fullSnapshot());
}

TEST(ServiceInfoJSON, CommandAndTimeoutHaveDefaultsButPortsAreRequired) {
  const ServiceInfo info = json::parse(R"({"ports":[80],"dependsOn":[]})").get<ServiceInfo>();
  EXPECT_EQ(info.command, "");
  EXPECT_EQ(info.startTimeout, Duration::seconds(120));
  EXPECT_EQ(info.health, std::nullopt);
  EXPECT_EQ(json::parse(R"({"ports":[],"dependsOn":[],"startTimeout":"soon"})")
                .get<ServiceInfo>()
                .startTimeout,
            Duration::seconds(120));
  EXPECT_NE(decodeFailure<ServiceInfo>(json::parse(R"({"dependsOn":[]})")), "");
  EXPECT_NE(decodeFailure<ServiceInfo>(json::parse(R"({"ports":[],"dependsOn":[],"command":1})")),
            "");

  const ServiceInfo full{HTTPCheck{"http://localhost:3000/health", ExpectDefaultRange{}},
                         {3000, 9229},
                         {"db"},
                         "npm run",
                         Duration::seconds(30)};
  EXPECT_EQ(json(full).get<ServiceInfo>(), full);
  EXPECT_EQ(ServiceInfo{}, ServiceInfo{}) << "two absent health checks are equal";
}

TEST(ServiceInfo, ComesFromTheServiceConfiguration) {
  ServiceConfig service("web", "npm start");
  service.ports = {3000, 4000};
  service.health.emplace();
  service.health->kind = HTTPCheck{"http://localhost:4000/", ExpectDefaultRange{}};
  service.dependsOn = {"db"};
  const ServiceInfo info = ServiceInfo::of(service);
  const std::vector<int> known = service.knownPorts();
  EXPECT_EQ(info.ports, std::vector<std::int64_t>(known.begin(), known.end()));
  EXPECT_EQ(info.health, service.health->kind);
  EXPECT_EQ(info.command, "npm start");
}

TEST(TrustStatusJSON, ReadsOnlyItsThreeTexts) {
  for (const TrustStatus status :
       {TrustStatus::trusted, TrustStatus::notReviewed, TrustStatus::reviewRequired}) {
    EXPECT_EQ(json(status).get<TrustStatus>(), status);
  }
  EXPECT_NE(decodeFailure<TrustStatus>("Trusted"), "");
}

TEST(EngineSnapshotJSON, MissingMetricsAndPlanReadAsEmpty) {
  const EngineSnapshot snapshot = json::parse(R"({"revision":4,"apps":[]})").get<EngineSnapshot>();
  EXPECT_EQ(snapshot.revision, 4u);
  EXPECT_EQ(snapshot.metrics, MetricsSnapshot::empty());
  EXPECT_EQ(snapshot.routePlan, RoutePlan::empty());
  const EngineSnapshot full{9, {fullSnapshot()}, MetricsSnapshot{}, RoutePlan{}};
  EXPECT_EQ(json(full).get<EngineSnapshot>(), full);
  EXPECT_NE(decodeFailure<EngineSnapshot>(json::parse(R"({"revision":4,"apps":[],"metrics":3})")),
            "");
}

TEST(FolderStatus, RegisteredComparesItsApp) {
  EXPECT_NE(FolderStatus{folderStatus::Registered{app}},
            FolderStatus{folderStatus::Registered{AppID::random()}});
  EXPECT_EQ(FolderStatus{folderStatus::HasConfig{}}, FolderStatus{folderStatus::HasConfig{}});
}

}  // namespace
}  // namespace pierwick
