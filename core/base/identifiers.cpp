#include "core/base/identifiers.h"

#include "core/base/json.h"

namespace pierwick {
namespace {

constexpr std::string_view caseName(CommandResult::Kind kind) {
  switch (kind) {
    case CommandResult::Kind::ok:
      return "ok";
    case CommandResult::Kind::noChange:
      return "noChange";
  }
  return {};
}

}  // namespace

void to_json(json& value, const Uuid& uuid) { value = uuid.uppercaseText(); }

void from_json(const json& value, Uuid& uuid) {
  const std::optional<Uuid> parsed = Uuid::parse(value.get<std::string>());
  if (!parsed) {
    throw DecodeError("not a UUID: \"" + value.get<std::string>() + "\"");
  }
  uuid = *parsed;
}

void to_json(json& value, const AppID& id) { to_json(value, id.raw); }
void from_json(const json& value, AppID& id) { from_json(value, id.raw); }
void to_json(json& value, const RunID& id) { to_json(value, id.raw); }
void from_json(const json& value, RunID& id) { from_json(value, id.raw); }

void to_json(json& value, const ServiceID& id) { value = json{{"app", id.app}, {"name", id.name}}; }

void from_json(const json& value, ServiceID& id) {
  id.app = getRequired<AppID>(value, "app");
  id.name = getRequired<std::string>(value, "name");
}

void to_json(json& value, const CommandResult& result) {
  value = encodeCase(caseName(result.kind), json{{"revision", result.revision}});
}

void from_json(const json& value, CommandResult& result) {
  const auto [name, payload] = decodeCase(value, {"ok", "noChange"});
  result.kind = name == "ok" ? CommandResult::Kind::ok : CommandResult::Kind::noChange;
  result.revision = getRequired<std::uint64_t>(payload, "revision");
}

}  // namespace pierwick
