#include "core/config/action_config.h"

#include "core/base/json.h"

#include <array>

#include <fmt/format.h>

namespace pierwick {
namespace {

constexpr std::array<ActionSource, 3> actionSources = {ActionSource::config, ActionSource::personal,
                                                       ActionSource::install};

}  // namespace

std::string_view text(ActionSource source) {
  switch (source) {
    case ActionSource::config:
      return "config";
    case ActionSource::personal:
      return "personal";
    case ActionSource::install:
      return "install";
  }
  return "config";
}

std::optional<ActionSource> parseActionSource(std::string_view value) {
  for (const ActionSource source : actionSources) {
    if (text(source) == value) {
      return source;
    }
  }
  return std::nullopt;
}

std::span<const ActionSource> allActionSources() { return actionSources; }

std::string ActionID::description() const {
  return fmt::format("{}/{}/{}", app.description(), text(source), name);
}

void to_json(json& value, ActionSource source) { value = text(source); }

void from_json(const json& value, ActionSource& source) {
  const std::string name = value.get<std::string>();
  const std::optional<ActionSource> found = parseActionSource(name);
  if (!found) {
    throw DecodeError(fmt::format("unknown action source \"{}\"", name));
  }
  source = *found;
}

void to_json(json& value, const ActionID& id) {
  value = {{"app", id.app}, {"source", id.source}, {"name", id.name}};
}

void from_json(const json& value, ActionID& id) {
  id.app = getRequired<AppID>(value, "app");
  id.source = getRequired<ActionSource>(value, "source");
  id.name = getRequired<std::string>(value, "name");
}

void to_json(json& value, const ActionCommand& command) {
  value = {{"run", command.run}, {"cwd", command.cwd}, {"env", command.env}};
  putOptional(value, "envFile", command.envFile);
  putOptional(value, "shell", command.shell);
}

void from_json(const json& value, ActionCommand& command) {
  command.run = getRequired<std::string>(value, "run");
  command.cwd = getRequired<std::string>(value, "cwd");
  command.env = getRequired<std::map<std::string, std::string>>(value, "env");
  command.envFile = getOptional<std::string>(value, "envFile");
  command.shell = getOptional<ShellMode>(value, "shell");
}

void to_json(json& value, const ActionKind& kind) {
  if (const auto* command = std::get_if<ActionCommand>(&kind)) {
    value = encodeCase("command", {{"_0", *command}});
  } else {
    value = encodeCase("open", {{"_0", std::get<ActionOpen>(kind).target}});
  }
}

void from_json(const json& value, ActionKind& kind) {
  const auto [name, payload] = decodeCase(value, {"command", "open"});
  if (name == "command") {
    kind = getRequired<ActionCommand>(payload, "_0");
  } else {
    kind = ActionOpen{getRequired<std::string>(payload, "_0")};
  }
}

void to_json(json& value, const ConfirmPolicy& confirm) {
  if (const auto* message = std::get_if<ConfirmMessage>(&confirm)) {
    value = encodeCase("message", {{"_0", message->text}});
  } else {
    value = encodeCase("plain");
  }
}

void from_json(const json& value, ConfirmPolicy& confirm) {
  const auto [name, payload] = decodeCase(value, {"plain", "message"});
  if (name == "message") {
    confirm = ConfirmMessage{getRequired<std::string>(payload, "_0")};
  } else {
    confirm = ConfirmPlain{};
  }
}

void to_json(json& value, const ActionConfig& action) {
  value = {{"name", action.name},
           {"kind", action.kind},
           {"needs", action.needs},
           {"problems", action.problems}};
  putOptional(value, "title", action.title);
  putOptional(value, "confirm", action.confirm);
  putOptional(value, "timeout", action.timeout);
}

void from_json(const json& value, ActionConfig& action) {
  action.name = getRequired<std::string>(value, "name");
  action.title = getOptional<std::string>(value, "title");
  action.kind = getRequired<ActionKind>(value, "kind");
  action.needs = getRequired<std::vector<std::string>>(value, "needs");
  action.confirm = getOptional<ConfirmPolicy>(value, "confirm");
  action.timeout = getOptional<Duration>(value, "timeout");
  action.problems = getRequired<std::vector<std::string>>(value, "problems");
}

}  // namespace pierwick

std::size_t std::hash<pierwick::ActionID>::operator()(const pierwick::ActionID& id) const noexcept {
  std::size_t seed = std::hash<pierwick::AppID>{}(id.app);
  for (const std::size_t part : {std::hash<std::string_view>{}(pierwick::text(id.source)),
                                 std::hash<std::string>{}(id.name)}) {
    seed ^= part + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}
