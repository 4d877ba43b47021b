#include "core/model/pierwick_event.h"

#include <array>
#include <string>
#include <tuple>
#include <utility>

#include "core/base/json.h"

namespace pierwick {

namespace {

constexpr std::array<std::string_view, std::variant_size_v<EventPayload>> caseNames = {
    "appAdded",      "appRemoved",      "appUpdated",       "serviceState",   "healthResult",
    "logLines",      "configPending",   "configError",      "trustChanged",   "routesChanged",
    "metrics",       "activityChanged", "actionRunChanged", "actionLogLines", "actionRunEvicted",
    "sandboxDenied", "resyncRequired"};

// Each case's values in order: they are "_0", "_1", "_2" in JSON.
using namespace events;
constexpr auto fieldsOf(const AppAdded*) { return std::tuple{&AppAdded::snapshot}; }
constexpr auto fieldsOf(const AppRemoved*) { return std::tuple{&AppRemoved::app}; }
constexpr auto fieldsOf(const AppUpdated*) { return std::tuple{&AppUpdated::snapshot}; }
constexpr auto fieldsOf(const ServiceState*) { return std::tuple{&ServiceState::snapshot}; }
constexpr auto fieldsOf(const events::HealthResult*) {
  return std::tuple{&events::HealthResult::service, &events::HealthResult::run,
                    &events::HealthResult::result};
}
constexpr auto fieldsOf(const LogLines*) {
  return std::tuple{&LogLines::service, &LogLines::run, &LogLines::lines};
}
constexpr auto fieldsOf(const ConfigPending*) {
  return std::tuple{&ConfigPending::app, &ConfigPending::diff};
}
constexpr auto fieldsOf(const ConfigError*) {
  return std::tuple{&ConfigError::app, &ConfigError::issues};
}
constexpr auto fieldsOf(const TrustChanged*) { return std::tuple{&TrustChanged::app}; }
constexpr auto fieldsOf(const RoutesChanged*) { return std::tuple{&RoutesChanged::plan}; }
constexpr auto fieldsOf(const Metrics*) { return std::tuple{&Metrics::batch}; }
constexpr auto fieldsOf(const ActivityChanged*) { return std::tuple{&ActivityChanged::app}; }
constexpr auto fieldsOf(const ActionRunChanged*) { return std::tuple{&ActionRunChanged::run}; }
constexpr auto fieldsOf(const ActionLogLines*) {
  return std::tuple{&ActionLogLines::run, &ActionLogLines::lines};
}
constexpr auto fieldsOf(const ActionRunEvicted*) {
  return std::tuple{&ActionRunEvicted::app, &ActionRunEvicted::run};
}
constexpr auto fieldsOf(const SandboxDenied*) { return std::tuple{&SandboxDenied::denial}; }
constexpr auto fieldsOf(const ResyncRequired*) { return std::tuple{&ResyncRequired::revision}; }

std::string fieldKey(std::size_t index) { return "_" + std::to_string(index); }

template <class T>
void putField(json& inner, std::size_t index, const T& field) {
  inner[fieldKey(index)] = field;
}

template <class T>
void putField(json& inner, std::size_t index, const std::optional<T>& field) {
  putOptional(inner, fieldKey(index), field);
}

template <class T>
void readField(const json& inner, std::size_t index, T& field) {
  field = getRequired<T>(inner, fieldKey(index));
}

template <class T>
void readField(const json& inner, std::size_t index, std::optional<T>& field) {
  field = getOptional<T>(inner, fieldKey(index));
}

template <class Case>
json encodeFields(const Case& value) {
  json inner = json::object();
  std::size_t index = 0;
  std::apply([&](auto... member) { (putField(inner, index++, value.*member), ...); },
             fieldsOf(static_cast<const Case*>(nullptr)));
  return inner;
}

template <class Case>
EventPayload decodeFields(const json& inner) {
  if (!inner.is_object()) {
    throw DecodeError("an event's values are an object");
  }
  Case value{};
  std::size_t index = 0;
  std::apply([&](auto... member) { (readField(inner, index++, value.*member), ...); },
             fieldsOf(static_cast<const Case*>(nullptr)));
  return value;
}

template <std::size_t... Index>
EventPayload decodeCaseNumber(std::size_t number, const json& inner,
                              std::index_sequence<Index...>) {
  using Decoder = EventPayload (*)(const json&);
  static constexpr std::array<Decoder, sizeof...(Index)> decoders = {
      &decodeFields<std::variant_alternative_t<Index, EventPayload>>...};
  return decoders[number](inner);
}

}  // namespace

std::string_view caseName(const EventPayload& payload) { return caseNames[payload.index()]; }

namespace events {

void to_json(json& value, const EventPayload& payload) {
  value = encodeCase(caseName(payload),
                     std::visit([](const auto& event) { return encodeFields(event); }, payload));
}

void from_json(const json& value, EventPayload& payload) {
  if (!value.is_object()) {
    throw DecodeError("an event payload is an object naming one case");
  }
  std::optional<std::size_t> named;
  int found = 0;
  for (std::size_t number = 0; number < caseNames.size(); ++number) {
    if (value.contains(caseNames[number])) {
      ++found;
      named = number;
    }
  }
  if (found != 1) {
    throw DecodeError("Invalid number of keys found, expected one.");
  }
  payload = decodeCaseNumber(*named, value.at(caseNames[*named]),
                             std::make_index_sequence<std::variant_size_v<EventPayload>>());
}

}  // namespace events

void to_json(json& value, const PierwickEvent& event) {
  value = json{{"seq", event.seq}, {"payload", *event.payload}};
}

void from_json(const json& value, PierwickEvent& event) {
  event.seq = getRequired<std::uint64_t>(value, "seq");
  event.payload = std::make_shared<const EventPayload>(getRequired<EventPayload>(value, "payload"));
}

}  // namespace pierwick
