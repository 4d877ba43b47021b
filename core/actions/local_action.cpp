// The stored form of personal actions. It is written by the program but the library file can be
// edited by hand or by an older version, so reading is strict per element and lenient per list.
#include "core/actions/local_action.h"

#include <cmath>

namespace pierwick {
namespace {

constexpr Duration::Attoseconds attosecondsPerMillisecond = 1'000'000'000'000'000;

Duration readTimeout(const json& value) {
  if (value.is_number()) {
    const double milliseconds = std::round(value.get<double>() * 1000.0);
    // 2^63 exactly as a double: a count of milliseconds must stay below it.
    if (!std::isfinite(milliseconds) || milliseconds < 1.0 ||
        milliseconds >= 9223372036854775808.0) {
      throw DecodeError("timeout must be a positive, in-range number of seconds");
    }
    return Duration::milliseconds(static_cast<std::int64_t>(milliseconds));
  }
  if (!value.is_string()) {
    throw DecodeError("timeout must be a duration text or a number of seconds");
  }
  const std::string text = value.get<std::string>();
  const std::optional<Duration> duration = parseDuration(text);
  if (!duration || *duration <= Duration()) {
    throw DecodeError("bad duration '" + text + "'");
  }
  return *duration;
}

std::optional<ConfirmPolicy> readConfirm(const json& action) {
  const auto found = action.find("confirm");
  if (found == action.end() || found->is_null()) {
    return std::nullopt;
  }
  if (found->is_boolean()) {
    return found->get<bool>() ? std::optional<ConfirmPolicy>(ConfirmPlain{}) : std::nullopt;
  }
  if (found->is_string()) {
    return ConfirmMessage{found->get<std::string>()};
  }
  throw DecodeError("confirm must be true, false or a message");
}

}  // namespace

std::string LocalAction::encodeTimeout(Duration timeout) {
  const auto milliseconds =
      static_cast<std::int64_t>(timeout.attosecondCount() / attosecondsPerMillisecond);
  if (milliseconds % 60000 == 0) {
    return std::to_string(milliseconds / 60000) + "m";
  }
  if (milliseconds % 1000 == 0) {
    return std::to_string(milliseconds / 1000) + "s";
  }
  return std::to_string(milliseconds) + "ms";
}

void to_json(json& value, const LocalAction& action) {
  value = json::object();
  value["name"] = action.name;
  putOptional(value, "title", action.title);
  if (const auto* command = std::get_if<ActionCommand>(&action.kind)) {
    value["run"] = command->run;
    if (command->cwd != ".") {
      value["cwd"] = command->cwd;
    }
    if (!command->env.empty()) {
      value["env"] = command->env;
    }
    putOptional(value, "env_file", command->envFile);
    if (command->shell) {
      value["shell"] = std::string(text(*command->shell));
    }
  } else {
    value["open"] = std::get<ActionOpen>(action.kind).target;
  }
  if (!action.needs.empty()) {
    value["needs"] = action.needs;
  }
  if (action.confirm) {
    if (const auto* message = std::get_if<ConfirmMessage>(&*action.confirm)) {
      value["confirm"] = message->text;
    } else {
      value["confirm"] = true;
    }
  }
  if (action.timeout) {
    value["timeout"] = LocalAction::encodeTimeout(*action.timeout);
  }
  putOptional(value, "approved", action.approved);
}

void from_json(const json& value, LocalAction& action) {
  action.name = getRequired<std::string>(value, "name");
  action.title = getOptional<std::string>(value, "title");
  const std::optional<std::string> run = getOptional<std::string>(value, "run");
  const std::optional<std::string> open = getOptional<std::string>(value, "open");
  if (run.has_value() == open.has_value()) {
    throw DecodeError("an action needs exactly one of 'run' or 'open'");
  }
  if (run) {
    ActionCommand command;
    command.run = *run;
    command.cwd = getOptional<std::string>(value, "cwd").value_or(".");
    command.env = getOptional<std::map<std::string, std::string>>(value, "env")
                      .value_or(decltype(command.env){});
    command.envFile = getOptional<std::string>(value, "env_file");
    if (const std::optional<std::string> shell = getOptional<std::string>(value, "shell")) {
      command.shell = parseShellMode(*shell);
      if (!command.shell) {
        throw DecodeError("unknown shell '" + *shell + "'");
      }
    }
    action.kind = std::move(command);
  } else {
    action.kind = ActionOpen{*open};
  }
  action.needs =
      getOptional<std::vector<std::string>>(value, "needs").value_or(std::vector<std::string>{});
  action.confirm = readConfirm(value);
  const auto timeout = value.find("timeout");
  action.timeout = timeout == value.end() || timeout->is_null()
                       ? std::nullopt
                       : std::optional<Duration>(readTimeout(*timeout));
  action.approved = getOptional<ActionFingerprint>(value, "approved");
}

std::vector<LocalAction> readLocalActions(const json* value) {
  if (value == nullptr || !value->is_array()) {
    return {};
  }
  return LossyList<LocalAction>::read(*value).elements;
}

}  // namespace pierwick
