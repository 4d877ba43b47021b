// The JSON conventions of every Pierwick file and message, in one place:
// - canonicalJSON: the byte-exact text under every fingerprint and revision hash (compact, keys
//   sorted, "/" left as it is);
// - prettyJSON: the text of pretty state files (two-space indent, "key" : value, keys sorted,
//   "/" written as "\/");
// - dates as ISO-8601 UTC text in whole seconds;
// - optional fields left out when absent, and enumerations with payloads as one-key objects.
// Keys come out sorted because nlohmann::json keeps objects in a std::map.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/base/json_fwd.h"

namespace pierwick {

// Now, on the system clock: the date that records and log lines carry.
Date currentDate();

std::string canonicalJSON(const json& value);
// `depth` is the indentation level of the value's own line, for a value written inside another.
std::string prettyJSON(const json& value, std::size_t depth = 0);

// "2026-12-17T07:50:35Z": UTC, fractions of a second dropped.
std::string iso8601Text(Date date);
// The date of such a text, or nothing for any other text.
std::optional<Date> parseISO8601(std::string_view text);

// Writes `value` under `key` only when it is present.
template <class T>
void putOptional(json& object, std::string_view key, const std::optional<T>& value) {
  if (value) {
    object[std::string(key)] = *value;
  }
}

// The value under `key`, or nothing when the key is absent or null.
template <class T>
std::optional<T> getOptional(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    return std::nullopt;
  }
  return found->template get<T>();
}

// The required value under `key`; a missing key is a DecodeError naming it.
template <class T>
T getRequired(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) {
    throw DecodeError("missing key \"" + std::string(key) + "\"");
  }
  return found->template get<T>();
}

// {"<name>": payload}: one case of an enumeration with payloads.
json encodeCase(std::string_view name, json payload = json::object());

// The one case of `cases` that `value` names, and its payload. Keys that name no case are
// ignored; none or several case keys throw DecodeError("Invalid number of keys found, expected
// one.").
std::pair<std::string, const json&> decodeCase(const json& value,
                                               std::initializer_list<std::string_view> cases);

}  // namespace pierwick
