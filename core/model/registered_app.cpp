#include "core/model/registered_app.h"

#include "core/base/json.h"

namespace pierwick {

namespace {

bool flag(const json& element, std::string_view key) {
  const auto found = element.find(key);
  return found != element.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

std::string_view text(ConfigLocation location) {
  switch (location) {
    case ConfigLocation::project:
      return "project";
    case ConfigLocation::managed:
      return "managed";
  }
  return "project";
}

void to_json(json& value, ConfigLocation location) { value = text(location); }

void from_json(const json& value, ConfigLocation& location) {
  const auto& name = value.get_ref<const std::string&>();
  if (name == "project") {
    location = ConfigLocation::project;
  } else if (name == "managed") {
    location = ConfigLocation::managed;
  } else {
    throw DecodeError("unknown config location \"" + name + "\"");
  }
}

void to_json(json& value, const WorktreeLink& link) {
  value = json{{"parent", link.parent},
               {"commonDir", link.commonDir},
               {"admin", link.admin},
               {"slot", link.slot},
               {"label", link.label}};
}

void from_json(const json& value, WorktreeLink& link) {
  link.parent = getRequired<AppID>(value, "parent");
  link.commonDir = getRequired<std::string>(value, "commonDir");
  link.admin = getRequired<std::string>(value, "admin");
  link.slot = getRequired<std::int64_t>(value, "slot");
  link.label = getRequired<std::string>(value, "label");
}

void to_json(json& value, const RegisteredApp& app) {
  value = json{{"id", app.id},
               {"projectPath", app.projectPath},
               {"autostart", app.autostart},
               {"archived", app.archived}};
  putOptional(value, "configLocation", app.configLocation);
  putOptional(value, "worktree", app.worktree);
}

std::optional<RegisteredApp> decodeRegisteredApp(const json& element) {
  if (!element.is_object()) {
    return std::nullopt;
  }
  RegisteredApp app;
  try {
    app.id = getRequired<AppID>(element, "id");
    app.projectPath = getRequired<std::string>(element, "projectPath");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto location = element.find("configLocation");
  if (location != element.end() && !location->is_null()) {
    app.configLocation = location->is_string() && location->get<std::string>() == "managed"
                             ? ConfigLocation::managed
                             : ConfigLocation::project;
  }
  app.autostart = flag(element, "autostart");
  app.archived = flag(element, "archived");
  try {
    app.worktree = getOptional<WorktreeLink>(element, "worktree");
  } catch (const std::exception&) {
    // An unreadable link costs the link only: the app stays registered as an ordinary one.
  }
  return app;
}

}  // namespace pierwick
