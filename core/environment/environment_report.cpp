#include "core/environment/environment_report.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

constexpr std::array<std::string_view, 2> kindNames{"version", "envKeys"};
constexpr std::array<std::string_view, 4> statusNames{"pass", "unchecked", "warn", "error"};

template <class Enum, std::size_t count>
Enum decodeRaw(const json& value, const std::array<std::string_view, count>& names,
               std::string_view what) {
  const std::string text = value.get<std::string>();
  for (std::size_t index = 0; index < count; ++index) {
    if (names[index] == text) {
      return static_cast<Enum>(index);
    }
  }
  throw DecodeError(fmt::format("unknown {} \"{}\"", what, text));
}

}  // namespace

std::string_view rawValue(HealthRowKind kind) { return kindNames[static_cast<std::size_t>(kind)]; }

std::string_view rawValue(HealthStatus status) {
  return statusNames[static_cast<std::size_t>(status)];
}

int severity(HealthStatus status) { return static_cast<int>(status); }

std::vector<HealthRow> EnvironmentReport::warnings() const {
  std::vector<HealthRow> found;
  std::copy_if(rows.begin(), rows.end(), std::back_inserter(found),
               [](const HealthRow& row) { return row.status == HealthStatus::warn; });
  return found;
}

bool EnvironmentReport::hasWarnings() const {
  return std::any_of(rows.begin(), rows.end(),
                     [](const HealthRow& row) { return row.status == HealthStatus::warn; });
}

HealthStatus EnvironmentReport::worst() const {
  HealthStatus worst = HealthStatus::pass;
  for (const HealthRow& row : rows) {
    worst = std::max(worst, row.status);
  }
  return worst;
}

std::optional<std::string> EnvironmentReport::summary() const {
  const std::vector<HealthRow> warned = warnings();
  if (warned.empty()) {
    return std::nullopt;
  }
  std::string text = warned[0].title;
  if (warned.size() >= 2) {
    text += " · " + warned[1].title;
  }
  if (warned.size() >= 3) {
    text += fmt::format(" · {} more", warned.size() - 2);
  }
  return text;
}

std::vector<HealthRow> EnvironmentReport::warningsInFolder(const std::string& folder) const {
  std::vector<HealthRow> found;
  for (const HealthRow& row : rows) {
    if (row.status == HealthStatus::warn &&
        (row.folder == folder || std::find(row.alsoFolders.begin(), row.alsoFolders.end(),
                                           folder) != row.alsoFolders.end())) {
      found.push_back(row);
    }
  }
  return found;
}

std::vector<HealthRow> EnvironmentReport::warningsForService(const std::string& service) const {
  const auto folder = serviceFolders.find(service);
  return folder == serviceFolders.end() ? std::vector<HealthRow>{}
                                        : warningsInFolder(folder->second);
}

std::string EnvironmentReport::assistantSummary() const {
  std::string text = fmt::format("Environment checks ({}):", rows.size());
  for (const HealthRow& row : rows) {
    text += fmt::format("\n- [{}] {}", rawValue(row.status), row.title);
    if (row.detail) {
      text += " — " + *row.detail;
    }
  }
  return text;
}

void to_json(json& value, const HealthRow& row) {
  value = json{{"id", row.id},         {"kind", rawValue(row.kind)},
               {"folder", row.folder}, {"status", rawValue(row.status)},
               {"title", row.title},   {"alsoFolders", row.alsoFolders}};
  putOptional(value, "detail", row.detail);
  putOptional(value, "source", row.source);
  putOptional(value, "hint", row.hint);
  putOptional(value, "tool", row.tool);
  if (row.action) {
    value["action"] =
        encodeCase("createEnvFromTemplate",
                   json{{"template", row.action->templatePath}, {"target", row.action->target}});
  }
}

void from_json(const json& value, HealthRow& row) {
  row.id = getRequired<std::string>(value, "id");
  row.kind = decodeRaw<HealthRowKind>(value.at("kind"), kindNames, "row kind");
  row.folder = getRequired<std::string>(value, "folder");
  row.status = decodeRaw<HealthStatus>(value.at("status"), statusNames, "status");
  row.title = getRequired<std::string>(value, "title");
  row.detail = getOptional<std::string>(value, "detail");
  row.source = getOptional<std::string>(value, "source");
  row.hint = getOptional<std::string>(value, "hint");
  row.tool = getOptional<EnvTool>(value, "tool");
  row.alsoFolders = getRequired<std::vector<std::string>>(value, "alsoFolders");
  row.action.reset();
  if (value.contains("action")) {
    const auto [name, payload] = decodeCase(value.at("action"), {"createEnvFromTemplate"});
    row.action = CreateEnvFromTemplate{getRequired<std::string>(payload, "template"),
                                       getRequired<std::string>(payload, "target")};
  }
}

void to_json(json& value, const EnvironmentReport& report) {
  value = json{{"checkedAt", report.checkedAt},
               {"inputsHash", report.inputsHash},
               {"stale", report.stale},
               {"rows", report.rows},
               {"serviceFolders", report.serviceFolders}};
}

void from_json(const json& value, EnvironmentReport& report) {
  report.checkedAt = getRequired<Date>(value, "checkedAt");
  report.inputsHash = getRequired<std::string>(value, "inputsHash");
  report.stale = getRequired<bool>(value, "stale");
  report.rows = getRequired<std::vector<HealthRow>>(value, "rows");
  report.serviceFolders = getRequired<std::map<std::string, std::string>>(value, "serviceFolders");
}

}  // namespace pierwick
