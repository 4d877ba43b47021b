// An action as configured: a one-shot command run in the project folder, or a web address or
// project file to open. These values travel everywhere actions are listed, resolved, run and
// approved; ActionConfig's JSON is part of the configuration's JSON and so of its revision hash.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/duration.h"
#include "core/base/identifiers.h"
#include "core/base/json.h"
#include "core/config/service_rules.h"

namespace pierwick {

enum class ActionSource { config, personal, install };

std::string_view text(ActionSource source);
// Exact, letter case included: "Personal" is no source.
std::optional<ActionSource> parseActionSource(std::string_view text);
std::span<const ActionSource> allActionSources();

struct ActionID {
  AppID app;
  ActionSource source = ActionSource::config;
  std::string name;

  // The app's lower-case UUID, the source and the name joined by "/".
  std::string description() const;
  auto operator<=>(const ActionID&) const = default;
};

struct ActionCommand {
  std::string run;
  std::string cwd = ".";  // relative to the project folder
  std::map<std::string, std::string> env;
  std::optional<std::string> envFile;
  std::optional<ShellMode> shell;  // absent: the app's, else the program's default
  bool operator==(const ActionCommand&) const = default;
};

// The open target exactly as written: a web address or a project path, perhaps with
// placeholders ({url}, {url:<service>}, {port:<service>}).
struct ActionOpen {
  std::string target;
  bool operator==(const ActionOpen&) const = default;
};
using ActionKind = std::variant<ActionCommand, ActionOpen>;

struct ConfirmPlain {
  bool operator==(const ConfirmPlain&) const = default;
};
struct ConfirmMessage {
  std::string text;
  bool operator==(const ConfirmMessage&) const = default;
};
using ConfirmPolicy = std::variant<ConfirmPlain, ConfirmMessage>;

struct ActionConfig {
  std::string name;
  std::optional<std::string> title;
  ActionKind kind = ActionOpen{};
  std::vector<std::string> needs;  // service names, as written
  std::optional<ConfirmPolicy> confirm;
  std::optional<Duration> timeout;
  // Every problem found, decoding first, then validation; an action with problems is listed
  // but cannot run.
  std::vector<std::string> problems;
  bool operator==(const ActionConfig&) const = default;
};

void to_json(json& value, ActionSource source);
void from_json(const json& value, ActionSource& source);
void to_json(json& value, const ActionID& id);
void from_json(const json& value, ActionID& id);
void to_json(json& value, const ActionCommand& command);
void from_json(const json& value, ActionCommand& command);
void to_json(json& value, const ActionKind& kind);
void from_json(const json& value, ActionKind& kind);
void to_json(json& value, const ConfirmPolicy& confirm);
void from_json(const json& value, ConfirmPolicy& confirm);
void to_json(json& value, const ActionConfig& action);
void from_json(const json& value, ActionConfig& action);

}  // namespace pierwick

template <>
struct std::hash<pierwick::ActionID> {
  std::size_t operator()(const pierwick::ActionID& id) const noexcept;
};
