// The records in which measurements of running services travel (sampler, engine, subscriber
// queues, the app's store), and appendSamples, the one rule by which their histories grow.
// A MetricsBatch has a snapshot's shape but holds only what one sampling pass added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/identifiers.h"
#include "core/base/json_fwd.h"
#include "core/platform/process_table.h"
#include "core/process/process_ref.h"

namespace pierwick {

// One measurement of a service's (or, summed, an app's) process tree.
struct MetricsSample {
  Date at;  // the pass's wall-clock date, the same for every sample of one pass
  // Percent of one core since the previous sample of the run; absent for a run's first sample.
  std::optional<double> cpuPercent;
  std::uint64_t memoryBytes = 0;
  int processCount = 0;
  bool operator==(const MetricsSample&) const = default;
};

struct ServicePort {
  // discovered: the service's own tree listens; declared: only its configuration names the port.
  enum class Source { discovered, declared };

  int port = 0;
  Source source = Source::discovered;
  std::vector<std::string> addresses;  // ascending; empty for a declared port
  std::optional<bool> reachable;       // only on an examined declared port
  std::optional<ProcessRef> holder;    // only on a declared port another process holds
  bool operator==(const ServicePort&) const = default;
};

std::string_view text(ServicePort::Source source);

// The recent history and current ports of one run of a service.
struct ServiceMetrics {
  ServiceID id;
  RunID runID;
  std::vector<MetricsSample> history;  // oldest first
  std::vector<ServicePort> ports;

  std::optional<MetricsSample> latest() const;
  bool operator==(const ServiceMetrics&) const = default;
};

// The summed history of one app.
struct AppMetrics {
  AppID app;
  std::vector<MetricsSample> history;  // oldest first

  std::optional<MetricsSample> latest() const;
  bool operator==(const AppMetrics&) const = default;
};

struct MetricsSnapshot {
  std::vector<ServiceMetrics> services;
  std::vector<AppMetrics> apps;

  static const MetricsSnapshot& empty();
  bool operator==(const MetricsSnapshot&) const = default;
};

// What one sampling pass produced: one sample per history and each run's complete port list.
struct MetricsBatch {
  std::vector<ServiceMetrics> services;
  std::vector<AppMetrics> apps;
  bool operator==(const MetricsBatch&) const = default;
};

// What the sampler measures for one running service.
struct SampleTarget {
  ServiceID service;
  RunID runID;
  ProcessBirth root;               // the process the runner started for this run
  std::vector<int> declaredPorts;  // in configured order; a port may repeat
  bool operator==(const SampleTarget&) const = default;
};

// Folds `incomingServices` and `incomingApps` into `services` and `apps`, in place, one incoming
// entry after the other. An entry of the same run (or app) gets the incoming samples appended and
// keeps the newest `limit`; its ports become the incoming ones, even when empty. An incoming run
// that is new replaces every entry of its service and goes last, uncut. Entries the incoming
// lists do not mention stay as they are.
void appendSamples(const std::vector<ServiceMetrics>& incomingServices,
                   const std::vector<AppMetrics>& incomingApps, std::size_t limit,
                   std::vector<ServiceMetrics>& services, std::vector<AppMetrics>& apps);

void to_json(json& value, const MetricsSample& sample);
void from_json(const json& value, MetricsSample& sample);
void to_json(json& value, ServicePort::Source source);
void from_json(const json& value, ServicePort::Source& source);
void to_json(json& value, const ServicePort& port);
void from_json(const json& value, ServicePort& port);
void to_json(json& value, const ServiceMetrics& metrics);
void from_json(const json& value, ServiceMetrics& metrics);
void to_json(json& value, const AppMetrics& metrics);
void from_json(const json& value, AppMetrics& metrics);
void to_json(json& value, const MetricsSnapshot& snapshot);
void from_json(const json& value, MetricsSnapshot& snapshot);
void to_json(json& value, const MetricsBatch& batch);
void from_json(const json& value, MetricsBatch& batch);

}  // namespace pierwick
