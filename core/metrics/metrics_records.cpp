#include "core/metrics/metrics_records.h"

#include <algorithm>

#include "core/base/json.h"

namespace pierwick {

namespace {

// Appends `incoming` and drops from the front what exceeds `limit`.
void appendCut(std::vector<MetricsSample>& history, const std::vector<MetricsSample>& incoming,
               std::size_t limit) {
  history.insert(history.end(), incoming.begin(), incoming.end());
  if (history.size() > limit) {
    history.erase(history.begin(),
                  history.begin() + static_cast<std::ptrdiff_t>(history.size() - limit));
  }
}

void foldService(const ServiceMetrics& incoming, std::size_t limit,
                 std::vector<ServiceMetrics>& services) {
  const auto sameService = [&incoming](const ServiceMetrics& entry) {
    return entry.id == incoming.id;
  };
  const auto found = std::find_if(services.begin(), services.end(), sameService);
  if (found != services.end() && found->runID == incoming.runID) {
    appendCut(found->history, incoming.history, limit);
    found->ports = incoming.ports;
    return;
  }
  // A restarted service starts a new history: the old run's samples say nothing about it.
  std::erase_if(services, sameService);
  services.push_back(incoming);
}

void foldApp(const AppMetrics& incoming, std::size_t limit, std::vector<AppMetrics>& apps) {
  const auto found = std::find_if(apps.begin(), apps.end(), [&incoming](const AppMetrics& entry) {
    return entry.app == incoming.app;
  });
  if (found != apps.end()) {
    appendCut(found->history, incoming.history, limit);
    return;
  }
  apps.push_back(incoming);
}

template <class Sample>
std::optional<Sample> lastOf(const std::vector<Sample>& history) {
  if (history.empty()) {
    return std::nullopt;
  }
  return history.back();
}

}  // namespace

std::string_view text(ServicePort::Source source) {
  switch (source) {
    case ServicePort::Source::discovered:
      return "discovered";
    case ServicePort::Source::declared:
      return "declared";
  }
  return "discovered";
}

std::optional<MetricsSample> ServiceMetrics::latest() const { return lastOf(history); }

std::optional<MetricsSample> AppMetrics::latest() const { return lastOf(history); }

const MetricsSnapshot& MetricsSnapshot::empty() {
  static const MetricsSnapshot none;
  return none;
}

void appendSamples(const std::vector<ServiceMetrics>& incomingServices,
                   const std::vector<AppMetrics>& incomingApps, std::size_t limit,
                   std::vector<ServiceMetrics>& services, std::vector<AppMetrics>& apps) {
  for (const ServiceMetrics& incoming : incomingServices) {
    foldService(incoming, limit, services);
  }
  for (const AppMetrics& incoming : incomingApps) {
    foldApp(incoming, limit, apps);
  }
}

void to_json(json& value, const MetricsSample& sample) {
  value = json{{"at", sample.at},
               {"memoryBytes", sample.memoryBytes},
               {"processCount", sample.processCount}};
  putOptional(value, "cpuPercent", sample.cpuPercent);
}

void from_json(const json& value, MetricsSample& sample) {
  sample.at = getRequired<Date>(value, "at");
  sample.cpuPercent = getOptional<double>(value, "cpuPercent");
  sample.memoryBytes = getRequired<std::uint64_t>(value, "memoryBytes");
  sample.processCount = getRequired<int>(value, "processCount");
}

void to_json(json& value, ServicePort::Source source) { value = text(source); }

void from_json(const json& value, ServicePort::Source& source) {
  const auto& name = value.get_ref<const std::string&>();
  if (name == "discovered") {
    source = ServicePort::Source::discovered;
  } else if (name == "declared") {
    source = ServicePort::Source::declared;
  } else {
    throw DecodeError("unknown port source \"" + name + "\"");
  }
}

void to_json(json& value, const ServicePort& port) {
  value = json{{"port", port.port}, {"source", port.source}, {"addresses", port.addresses}};
  putOptional(value, "reachable", port.reachable);
  putOptional(value, "holder", port.holder);
}

void from_json(const json& value, ServicePort& port) {
  port.port = getRequired<int>(value, "port");
  port.source = getRequired<ServicePort::Source>(value, "source");
  port.addresses = getRequired<std::vector<std::string>>(value, "addresses");
  port.reachable = getOptional<bool>(value, "reachable");
  port.holder = getOptional<ProcessRef>(value, "holder");
}

void to_json(json& value, const ServiceMetrics& metrics) {
  value = json{{"id", metrics.id},
               {"runID", metrics.runID},
               {"history", metrics.history},
               {"ports", metrics.ports}};
}

void from_json(const json& value, ServiceMetrics& metrics) {
  metrics.id = getRequired<ServiceID>(value, "id");
  metrics.runID = getRequired<RunID>(value, "runID");
  metrics.history = getRequired<std::vector<MetricsSample>>(value, "history");
  metrics.ports = getRequired<std::vector<ServicePort>>(value, "ports");
}

void to_json(json& value, const AppMetrics& metrics) {
  value = json{{"app", metrics.app}, {"history", metrics.history}};
}

void from_json(const json& value, AppMetrics& metrics) {
  metrics.app = getRequired<AppID>(value, "app");
  metrics.history = getRequired<std::vector<MetricsSample>>(value, "history");
}

void to_json(json& value, const MetricsSnapshot& snapshot) {
  value = json{{"services", snapshot.services}, {"apps", snapshot.apps}};
}

void from_json(const json& value, MetricsSnapshot& snapshot) {
  snapshot.services = getRequired<std::vector<ServiceMetrics>>(value, "services");
  snapshot.apps = getRequired<std::vector<AppMetrics>>(value, "apps");
}

void to_json(json& value, const MetricsBatch& batch) {
  value = json{{"services", batch.services}, {"apps", batch.apps}};
}

void from_json(const json& value, MetricsBatch& batch) {
  batch.services = getRequired<std::vector<ServiceMetrics>>(value, "services");
  batch.apps = getRequired<std::vector<AppMetrics>>(value, "apps");
}

}  // namespace pierwick
