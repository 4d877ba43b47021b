#include "core/config/action_decoder.h"

#include <fmt/format.h>

#include "core/config/action_validation.h"

namespace pierwick {

DecodedActions decodeActions(const ConfigNode& node, const std::set<std::string>& serviceNames,
                             ShellMode defaultShell) {
  DecodedActions decoded;
  const ConfigMapping* mapping = node.mapping();
  if (mapping == nullptr) {
    decoded.issues.push_back(ConfigIssue{node.location(), "actions",
                                         "'actions' must be a mapping of action names to actions"});
    return decoded;
  }
  for (const ConfigEntry& entry : mapping->entries) {
    if (isExtensionKey(entry.key)) {
      continue;
    }
    DecodeContext context;
    context.defaultShell = defaultShell;
    auto [action, usable] = decodeAction(entry, context);
    const std::optional<ActionKind> kind = usable ? std::optional(action.kind) : std::nullopt;
    for (std::string& problem :
         ActionValidation::validate(action.name, kind, action.needs, serviceNames, false)) {
      context.addIssue(entry.keyLocation, "actions." + entry.key, std::move(problem));
    }
    for (const ConfigIssue& issue : context.issues) {
      action.problems.push_back(issue.message);
    }
    decoded.actions.push_back(std::move(action));
    decoded.issues.insert(decoded.issues.end(), context.issues.begin(), context.issues.end());
  }
  return decoded;
}

std::pair<ActionConfig, bool> decodeAction(const ConfigEntry& entry, DecodeContext& context) {
  const std::string& name = entry.key;
  const std::string path = "actions." + name;
  ActionConfig action;
  action.name = name;
  action.kind = ActionOpen{};
  const auto entries = decodeMapping(entry.value, path, actionKeys(), context);
  if (!entries) {
    return {std::move(action), false};
  }

  if (const auto title = lookupValue(*entries, "title")) {
    action.title = decodeNonEmptyString(*title, path + ".title", context);
  }
  const std::optional<ConfigNode> runNode = lookupValue(*entries, "run");
  const std::optional<ConfigNode> openNode = lookupValue(*entries, "open");
  std::optional<std::string> run;
  std::optional<std::string> open;
  if (runNode) {
    run = decodeNonEmptyString(*runNode, path + ".run", context);
  }
  if (openNode) {
    open = decodeNonEmptyString(*openNode, path + ".open", context);
  }

  bool usable = false;
  if (!runNode && !openNode) {
    context.addIssue(entry.keyLocation, path,
                     fmt::format("action '{}' needs one of 'run' or 'open'", name));
  } else if (runNode && openNode) {
    context.addIssue(entry.keyLocation, path,
                     fmt::format("action '{}' must have only one of 'run' or 'open'", name));
  } else if (runNode) {
    usable = run.has_value();
    ActionCommand command;
    command.run = run.value_or("");
    if (const auto cwd = lookupValue(*entries, "cwd")) {
      command.cwd = decodeNonEmptyString(*cwd, path + ".cwd", context).value_or(command.cwd);
    }
    if (const auto env = lookupValue(*entries, "env")) {
      if (auto values = decodeStringMap(*env, path + ".env", context)) {
        command.env = std::move(*values);
      }
    }
    if (const auto envFile = lookupValue(*entries, "env_file")) {
      command.envFile = decodeNonEmptyString(*envFile, path + ".env_file", context);
    }
    if (const auto shell = lookupValue(*entries, "shell")) {
      command.shell = decodeShellMode(*shell, path + ".shell", context);
    }
    if (const auto timeout = lookupValue(*entries, "timeout")) {
      action.timeout = decodeDuration(*timeout, path + ".timeout", context);
    }
    action.kind = std::move(command);
  } else {
    usable = open.has_value();
    action.kind = ActionOpen{open.value_or("")};
    for (const std::string_view key : {"cwd", "env", "env_file", "shell", "timeout"}) {
      if (const auto location = lookupKeyLocation(*entries, key)) {
        context.addIssue(*location, childPath(path, key),
                         fmt::format("'{}' is not valid for open actions", key));
      }
    }
  }

  if (const auto needs = lookupValue(*entries, "needs")) {
    const std::string needsPath = path + ".needs";
    if (const auto items = decodeValueOrList(*needs, needsPath, context)) {
      for (const ConfigNode& item : *items) {
        if (auto need = decodeString(item, needsPath, context)) {
          action.needs.push_back(std::move(*need));
        }
      }
    }
  }
  if (const auto confirm = lookupValue(*entries, "confirm")) {
    const ConfigScalar* scalar = confirm->scalar();
    if (scalar != nullptr && scalar->text == "true") {
      action.confirm = ConfirmPlain{};
    } else if (scalar != nullptr && scalar->text == "false") {
      action.confirm = std::nullopt;
    } else if (auto message = decodeNonEmptyString(*confirm, path + ".confirm", context)) {
      action.confirm = ConfirmMessage{std::move(*message)};
    }
  }
  return {std::move(action), usable};
}

}  // namespace pierwick
