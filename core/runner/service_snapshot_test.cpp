// Tests of the service state rules: the one word and the warning every view shows, the restart
// rules, and the JSON that carries snapshots between engine and app.
#include "core/runner/service_snapshot.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

const ExitStatus exitZero{ExitStatus::Exited{0}};
const ExitStatus exitOne{ExitStatus::Exited{1}};
const ExitStatus terminated{ExitStatus::Signaled{15}};

ServiceSnapshot snapshotOf(ProcessState process, Readiness readiness, bool hasHealthCheck,
                           HealthState health, RestartInfo restart = {}) {
  ServiceSnapshot snapshot = ServiceSnapshot::initial(ServiceID{AppID::random(), "web"},
                                                      hasHealthCheck, RestartPolicyKind::onFailure);
  snapshot.process = std::move(process);
  snapshot.readiness = std::move(readiness);
  snapshot.health = std::move(health);
  snapshot.restart = std::move(restart);
  return snapshot;
}

TEST(ServiceSnapshot, SummaryAndAttentionFollowTheFirstRuleThatApplies) {
  const HealthResult failure{false, Duration::milliseconds(3), "connection refused", {}};
  const ProcessState stopped{ProcessState::Stopped{}};
  const ProcessState starting{ProcessState::Starting{}};
  const ProcessState running{ProcessState::Running{}};
  const ProcessState stopping{ProcessState::Stopping{}};
  const ProcessState crashed{ProcessState::Exited{exitOne, false}};
  const ProcessState stoppedOnRequest{ProcessState::Exited{terminated, true}};
  const Readiness waiting{Readiness::Waiting{}};
  const Readiness notReady{Readiness::NotReady{}};
  const Readiness ready{Readiness::Ready{}};
  const Readiness blocked{Readiness::Blocked{"Docker isn't running"}};
  const HealthState none{HealthState::NotConfigured{}};
  const HealthState checking{HealthState::Checking{}};
  const HealthState healthy{HealthState::Healthy{}};
  const HealthState unhealthy{HealthState::Unhealthy{failure}};
  const RestartInfo scheduled{1, Duration::seconds(2), false};
  const RestartInfo paused{5, std::nullopt, true};

  struct Case {
    const char* name;
    ServiceSnapshot snapshot;
    ServiceSummary summary;
    bool needsAttention;
  };
  const Case cases[] = {
      {"never started", snapshotOf(stopped, notReady, false, none), ServiceSummary::stopped, false},
      {"stopped, waiting", snapshotOf(stopped, waiting, false, none), ServiceSummary::waiting,
       false},
      {"starting", snapshotOf(starting, notReady, true, checking), ServiceSummary::starting, false},
      {"running, no check, not ready", snapshotOf(running, notReady, false, none),
       ServiceSummary::starting, false},
      {"running, no check, ready", snapshotOf(running, ready, false, none), ServiceSummary::running,
       false},
      {"running, checking though ready", snapshotOf(running, ready, true, checking),
       ServiceSummary::starting, false},
      {"running, check never configured", snapshotOf(running, ready, true, none),
       ServiceSummary::starting, false},
      {"running, healthy", snapshotOf(running, notReady, true, healthy), ServiceSummary::healthy,
       false},
      {"running, unhealthy", snapshotOf(running, ready, true, unhealthy), ServiceSummary::unhealthy,
       true},
      {"blocked beats running", snapshotOf(running, blocked, true, healthy),
       ServiceSummary::blocked, true},
      {"blocked beats stopping", snapshotOf(stopping, blocked, false, none),
       ServiceSummary::blocked, true},
      {"stopping", snapshotOf(stopping, ready, true, healthy), ServiceSummary::stopping, false},
      {"crashed while waiting", snapshotOf(crashed, waiting, false, none), ServiceSummary::waiting,
       false},
      {"crashed, nothing scheduled", snapshotOf(crashed, notReady, false, none),
       ServiceSummary::crashed, true},
      {"crashed, restart scheduled", snapshotOf(crashed, notReady, false, none, scheduled),
       ServiceSummary::crashed, false},
      {"crashed, restarts paused", snapshotOf(crashed, notReady, false, none, paused),
       ServiceSummary::crashed, true},
      {"requested exit", snapshotOf(stoppedOnRequest, notReady, false, none),
       ServiceSummary::stopped, false},
      {"requested exit, waiting", snapshotOf(stoppedOnRequest, waiting, false, none),
       ServiceSummary::waiting, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(test.snapshot.summary(), test.summary);
    EXPECT_EQ(test.snapshot.needsAttention(), test.needsAttention);
  }
}

TEST(ServiceSnapshot, InitialStateDependsOnTheHealthCheck) {
  const ServiceID id{AppID::random(), "db"};
  const ServiceSnapshot withCheck = ServiceSnapshot::initial(id, true, RestartPolicyKind::always);
  EXPECT_EQ(withCheck.health, HealthState{HealthState::Checking{}});
  EXPECT_EQ(withCheck.restart, RestartInfo{});
  EXPECT_EQ(withCheck.process, ProcessState{ProcessState::Stopped{}});
  EXPECT_EQ(withCheck.readiness, Readiness{Readiness::NotReady{}});
  EXPECT_EQ(ServiceSnapshot::initial(id, false, RestartPolicyKind::no).health,
            HealthState{HealthState::NotConfigured{}});
  EXPECT_FALSE((ProcessState{ProcessState::Exited{exitZero, true}}.isActive()));
  EXPECT_TRUE(ProcessState{ProcessState::Stopping{}}.isActive());
}

TEST(RestartPolicy, ShouldRestartByPolicyAndExit) {
  struct Case {
    RestartPolicyKind policy;
    ExitStatus exit;
    bool restarts;
  };
  const Case cases[] = {
      {RestartPolicyKind::no, exitOne, false},
      {RestartPolicyKind::no, terminated, false},
      {RestartPolicyKind::onFailure, exitZero, false},
      {RestartPolicyKind::onFailure, exitOne, true},
      {RestartPolicyKind::onFailure, terminated, true},
      {RestartPolicyKind::always, exitZero, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(json(test.policy).dump() + " " + json(test.exit).dump());
    EXPECT_EQ(RestartPolicy::shouldRestart(test.policy, test.exit), test.restarts);
  }
}

TEST(RestartPolicy, DelaysDoubleUpToTheMaximum) {
  const Duration second = Duration::seconds(1);
  const Duration maximum = Duration::seconds(30);
  const std::int64_t expected[] = {1, 2, 4, 8, 16, 30, 30};
  for (std::int64_t attempts = 0; attempts < 7; ++attempts) {
    SCOPED_TRACE(attempts);
    EXPECT_EQ(RestartPolicy::restartDelay(attempts, second, maximum),
              Duration::seconds(expected[attempts]));
  }
  // An initial delay above the maximum is held to it, never doubled; huge counts cost nothing.
  for (const std::int64_t attempts : {std::int64_t{0}, std::int64_t{3}, INT64_MAX}) {
    SCOPED_TRACE(attempts);
    EXPECT_EQ(RestartPolicy::restartDelay(attempts, Duration::seconds(40), maximum), maximum);
    EXPECT_EQ(RestartPolicy::restartDelay(attempts, Duration(), maximum), Duration());
  }
  EXPECT_EQ(RestartPolicy::restartDelay(INT64_MAX, second, maximum), maximum);
  EXPECT_EQ(RestartPolicy::restartDelay(2, Duration::milliseconds(500), maximum), second * 2);
}

TEST(ServiceSnapshotJSON, RoundTripsEveryCase) {
  const HealthResult failure{false, Duration::milliseconds(1500), "HTTP 503 (expected 200–399)",
                             *parseISO8601("2026-12-17T07:50:35Z")};
  ServiceSnapshot full = snapshotOf(ProcessState{ProcessState::Exited{terminated, true}},
                                    Readiness{Readiness::Blocked{"Docker isn't running"}}, true,
                                    HealthState{HealthState::Unhealthy{failure}},
                                    RestartInfo{3, Duration::seconds(4), false});
  full.runID = RunID::random();
  full.lastExit = exitOne;
  full.rootProcess = ProcessBirth{4242, 1700000000, 12, "8c4f9d2e-6a1b-4c3d-9e8f-0a1b2c3d4e5f"};
  full.pendingRestart = true;
  full.removedFromConfig = true;
  full.restartPolicy = RestartPolicyKind::always;
  const ServiceSnapshot bare = ServiceSnapshot::initial(ServiceID{AppID::random(), "web"}, false,
                                                        RestartPolicyKind::onFailure);

  for (const ServiceSnapshot& snapshot : {full, bare}) {
    const json encoded = snapshot;
    EXPECT_EQ(encoded.get<ServiceSnapshot>(), snapshot) << encoded.dump();
    EXPECT_EQ(encoded.at("summary"), serviceSummaryText(snapshot.summary()));
    EXPECT_EQ(encoded.at("needsAttention"), snapshot.needsAttention());
  }
  const json bareJSON = bare;
  EXPECT_FALSE(bareJSON.contains("runID"));
  EXPECT_FALSE(bareJSON.contains("lastExit"));
  EXPECT_FALSE(bareJSON.contains("rootProcess"));
  EXPECT_FALSE(bareJSON.at("restart").contains("nextAttemptIn"));
  EXPECT_EQ(bareJSON.at("restartPolicy"), "on-failure");

  const json fullJSON = full;
  EXPECT_EQ(fullJSON.at("process").dump(),
            R"({"exited":{"_0":{"signaled":{"_0":15}},"requested":true}})");
  EXPECT_EQ(fullJSON.at("restart").at("nextAttemptIn").dump(), "[0,4000000000000000000]");
}

TEST(ServiceSnapshotJSON, DerivedFieldsAreRecomputedAndMissingOnesFail) {
  const ServiceSnapshot snapshot =
      snapshotOf(ProcessState{ProcessState::Running{}}, Readiness{Readiness::Ready{}}, false,
                 HealthState{HealthState::NotConfigured{}});
  json lying = snapshot;
  lying["summary"] = "crashed";
  lying["needsAttention"] = true;
  const ServiceSnapshot read = lying.get<ServiceSnapshot>();
  EXPECT_EQ(read.summary(), ServiceSummary::running);
  EXPECT_FALSE(read.needsAttention());

  for (const char* key : {"id", "process", "health", "readiness", "restart", "pendingRestart",
                          "removedFromConfig", "hasHealthCheck", "restartPolicy"}) {
    SCOPED_TRACE(key);
    json missing = snapshot;
    missing.erase(key);
    EXPECT_ANY_THROW(missing.get<ServiceSnapshot>());
  }
}

TEST(ServiceStateJSON, EnumerationsNeedExactlyOneKnownCase) {
  const char* const oneKey = "Invalid number of keys found, expected one.";
  struct Case {
    const char* text;
    std::function<void(const json&)> read;
  };
  const Case cases[] = {
      {R"({"ready":{},"waiting":{}})", [](const json& j) { j.get<Readiness>(); }},
      {R"({})", [](const json& j) { j.get<Readiness>(); }},
      {R"({"paused":{}})", [](const json& j) { j.get<ProcessState>(); }},
      {R"({"running":{},"stopped":{}})", [](const json& j) { j.get<ProcessState>(); }},
      {R"({"exited":{"_0":1},"signaled":{"_0":9}})", [](const json& j) { j.get<ExitStatus>(); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    try {
      test.read(json::parse(test.text));
      ADD_FAILURE() << "read without error";
    } catch (const DecodeError& error) {
      EXPECT_STREQ(error.what(), oneKey);
    }
  }
  // A case with a missing payload fails as a missing key.
  EXPECT_THROW(json::parse(R"({"blocked":{}})").get<Readiness>(), DecodeError);
  EXPECT_THROW(json::parse(R"({"exited":{"_0":{"exited":{"_0":1}}}})").get<ProcessState>(),
               DecodeError);
}

TEST(ServiceSummary, ReadsOnlyItsNineTexts) {
  for (const char* text : {"stopped", "waiting", "starting", "healthy", "running", "unhealthy",
                           "crashed", "blocked", "stopping"}) {
    SCOPED_TRACE(text);
    const std::optional<ServiceSummary> summary = serviceSummaryFromText(text);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(json(*summary), text);
  }
  EXPECT_FALSE(serviceSummaryFromText("Running").has_value());
  EXPECT_FALSE(serviceSummaryFromText("").has_value());
  EXPECT_THROW(json("paused").get<ServiceSummary>(), DecodeError);
}

}  // namespace
}  // namespace pierwick
