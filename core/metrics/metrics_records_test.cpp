#include "core/metrics/metrics_records.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/base/json.h"

namespace pierwick {
namespace {

const AppID app = AppID::random();

MetricsSample sampleOf(std::uint64_t memoryBytes) {
  return MetricsSample{Date{} + std::chrono::seconds(memoryBytes), std::nullopt, memoryBytes, 1};
}

// Samples whose memory counts from..to-1, so a history shows which samples it kept.
std::vector<MetricsSample> samples(std::uint64_t from, std::uint64_t to) {
  std::vector<MetricsSample> made;
  for (std::uint64_t at = from; at < to; ++at) {
    made.push_back(sampleOf(at));
  }
  return made;
}

ServiceMetrics serviceMetrics(std::string name, RunID run, std::vector<MetricsSample> history,
                              std::vector<ServicePort> ports = {}) {
  return ServiceMetrics{ServiceID{app, std::move(name)}, run, std::move(history), std::move(ports)};
}

ServicePort portOf(int number) {
  ServicePort port;
  port.port = number;
  return port;
}

TEST(AppendSamples, SameRunAppendsAndKeepsTheNewestUpToTheLimit) {
  const RunID run = RunID::random();
  std::vector<ServiceMetrics> services{serviceMetrics("web", run, samples(0, 60), {portOf(3000)})};
  std::vector<AppMetrics> apps{AppMetrics{app, samples(0, 60)}};

  appendSamples({serviceMetrics("web", run, samples(60, 61))}, {AppMetrics{app, samples(60, 61)}},
                60, services, apps);

  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].history, samples(1, 61));
  EXPECT_TRUE(services[0].ports.empty()) << "the incoming ports replace the old, even when empty";
  EXPECT_EQ(apps[0].history, samples(1, 61));
  EXPECT_EQ(services[0].latest(), sampleOf(60));
}

TEST(AppendSamples, ANewRunReplacesTheServiceAndGoesLastUncut) {
  const RunID oldRun = RunID::random();
  const RunID newRun = RunID::random();
  std::vector<ServiceMetrics> services{serviceMetrics("web", oldRun, samples(0, 5)),
                                       serviceMetrics("db", oldRun, samples(0, 5))};
  std::vector<AppMetrics> apps;

  appendSamples({serviceMetrics("web", newRun, samples(100, 170))}, {}, 60, services, apps);

  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[0].id.name, "db");
  EXPECT_EQ(services[1].runID, newRun);
  EXPECT_EQ(services[1].history.size(), 70u) << "a new entry is appended whole";
}

TEST(AppendSamples, LaterIncomingEntriesSeeEarlierOnesAndLimitZeroEmptiesMerged) {
  const RunID run = RunID::random();
  const AppID other = AppID::random();
  std::vector<ServiceMetrics> services;
  std::vector<AppMetrics> apps{AppMetrics{app, samples(0, 3)}};

  appendSamples(
      {serviceMetrics("web", run, samples(0, 2)), serviceMetrics("web", run, samples(2, 3))},
      {AppMetrics{app, samples(3, 4)}, AppMetrics{other, samples(0, 2)}}, 0, services, apps);

  ASSERT_EQ(services.size(), 1u);
  EXPECT_TRUE(services[0].history.empty()) << "the second entry merged into the first";
  EXPECT_TRUE(apps[0].history.empty());
  EXPECT_EQ(apps[1].history, samples(0, 2));
  EXPECT_FALSE(AppMetrics{}.latest());
}

TEST(MetricsJSON, RoundTripsAndReadsOptionalKeysAsAbsent) {
  const MetricsSnapshot snapshot{
      {serviceMetrics(
          "web", RunID::random(),
          {MetricsSample{Date{} + std::chrono::seconds(1700000000), 12.5, 4096, 3}},
          {ServicePort{5432, ServicePort::Source::declared, {}, false, ProcessRef{42, "postgres"}},
           ServicePort{
               3000, ServicePort::Source::discovered, {"127.0.0.1"}, std::nullopt, std::nullopt}})},
      {AppMetrics{app, samples(0, 1)}}};
  EXPECT_EQ(json(snapshot).get<MetricsSnapshot>(), snapshot);

  json sample = json(sampleOf(1));
  EXPECT_FALSE(sample.contains("cpuPercent"));
  EXPECT_EQ(sample.get<MetricsSample>().cpuPercent, std::nullopt);

  json port = json(portOf(80));
  port["source"] = "Declared";
  EXPECT_THROW(port.get<ServicePort>(), DecodeError);
  sample.erase("memoryBytes");
  EXPECT_THROW(sample.get<MetricsSample>(), DecodeError);
}

}  // namespace
}  // namespace pierwick
