// The identifiers that name apps, services and runs everywhere (engine state, events, state
// files, logs), and CommandResult, the answer of an engine command that may change nothing.
// Identifiers compare by value; their lower-case text names per-app files, while their JSON
// carries the upper-case UUID.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/json_fwd.h"
#include "core/base/uuid.h"

namespace pierwick {

struct AppID {
  Uuid raw;

  static AppID random() { return AppID{Uuid::random()}; }
  std::string description() const { return raw.lowercaseText(); }
  auto operator<=>(const AppID&) const = default;
};

struct RunID {
  Uuid raw;

  static RunID random() { return RunID{Uuid::random()}; }
  std::string description() const { return raw.lowercaseText(); }
  auto operator<=>(const RunID&) const = default;
};

struct ServiceID {
  AppID app;
  std::string name;  // the service's key in the project configuration, exactly as written

  // The app's lower-case text, "/", then the name, nothing escaped.
  std::string description() const { return app.description() + "/" + name; }
  auto operator<=>(const ServiceID&) const = default;
};

struct CommandResult {
  enum class Kind { ok, noChange };

  Kind kind = Kind::ok;
  std::uint64_t revision = 0;  // the engine's revision when the command ended

  static CommandResult ok(std::uint64_t revision) { return {Kind::ok, revision}; }
  static CommandResult noChange(std::uint64_t revision) { return {Kind::noChange, revision}; }
  bool operator==(const CommandResult&) const = default;
};

void to_json(json& value, const Uuid& uuid);
void from_json(const json& value, Uuid& uuid);
void to_json(json& value, const AppID& id);
void from_json(const json& value, AppID& id);
void to_json(json& value, const RunID& id);
void from_json(const json& value, RunID& id);
void to_json(json& value, const ServiceID& id);
void from_json(const json& value, ServiceID& id);
void to_json(json& value, const CommandResult& result);
void from_json(const json& value, CommandResult& result);

}  // namespace pierwick

template <>
struct std::hash<pierwick::AppID> {
  std::size_t operator()(const pierwick::AppID& id) const noexcept {
    return std::hash<pierwick::Uuid>{}(id.raw);
  }
};

template <>
struct std::hash<pierwick::RunID> {
  std::size_t operator()(const pierwick::RunID& id) const noexcept {
    return std::hash<pierwick::Uuid>{}(id.raw);
  }
};

template <>
struct std::hash<pierwick::ServiceID> {
  std::size_t operator()(const pierwick::ServiceID& id) const noexcept {
    const std::size_t app = std::hash<pierwick::AppID>{}(id.app);
    return app ^ (std::hash<std::string>{}(id.name) + 0x9e3779b97f4a7c15ULL + (app << 6));
  }
};
