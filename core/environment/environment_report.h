// EnvironmentReport: one environment check of one app, as rows (HealthRow) with a status each,
// the hash of the inputs it looked at, and the folder each service runs in; with the lists and
// texts the views and the assistant derive from it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_fwd.h"
#include "core/environment/env_tool.h"

namespace pierwick {

enum class HealthRowKind { version, envKeys };
// In order of severity: pass < unchecked < warn < error.
enum class HealthStatus { pass, unchecked, warn, error };

std::string_view rawValue(HealthRowKind kind);
std::string_view rawValue(HealthStatus status);
int severity(HealthStatus status);

// Create the env file `target` as a copy of `templatePath` (both relative to the project
// folder unless absolute).
struct CreateEnvFromTemplate {
  std::string templatePath;
  std::string target;
  bool operator==(const CreateEnvFromTemplate&) const = default;
};
using HealthAction = CreateEnvFromTemplate;

struct HealthRow {
  std::string id;
  HealthRowKind kind = HealthRowKind::version;
  std::string folder;
  HealthStatus status = HealthStatus::pass;
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> source;
  std::optional<std::string> hint;
  std::optional<HealthAction> action;
  std::optional<EnvTool> tool;
  std::vector<std::string> alsoFolders;  // further folders with the same finding

  bool operator==(const HealthRow&) const = default;
};

struct EnvironmentReport {
  Date checkedAt;
  std::string inputsHash;
  bool stale = false;  // some folder's rows were carried over from the report before
  std::vector<HealthRow> rows;
  std::map<std::string, std::string> serviceFolders;

  std::vector<HealthRow> warnings() const;
  bool hasWarnings() const;
  HealthStatus worst() const;
  // The first two warning titles joined with " · ", and how many more.
  std::optional<std::string> summary() const;
  std::vector<HealthRow> warningsInFolder(const std::string& folder) const;
  std::vector<HealthRow> warningsForService(const std::string& service) const;
  std::string assistantSummary() const;

  bool operator==(const EnvironmentReport&) const = default;
};

void to_json(json& value, const HealthRow& row);
void from_json(const json& value, HealthRow& row);
void to_json(json& value, const EnvironmentReport& report);
void from_json(const json& value, EnvironmentReport& report);

}  // namespace pierwick
