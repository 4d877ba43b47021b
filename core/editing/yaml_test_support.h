// Small builders for the editing tests: trees written as brace lists read far better than
// nested constructors.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/editing/yaml_value.h"

namespace pierwick {

// Trees show in failures as their JSON form, which keeps nulls and texts apart.
inline void PrintTo(const YAMLValue& value, std::ostream* out) {
  json encoded;
  to_json(encoded, value);
  *out << encoded.dump();
}

inline YAMLValue mapOf(std::vector<std::pair<std::string, YAMLValue>> entries) {
  YAMLValue::Map map;
  for (auto& [key, value] : entries) {
    map.push_back(YAMLEntry{std::move(key), std::move(value)});
  }
  return map;
}

inline YAMLValue listOf(std::vector<YAMLValue> items) { return YAMLValue::List(std::move(items)); }

inline YAMLValue str(std::string text) { return YAMLValue::string(std::move(text)); }

// The tree of `text`, failing the test when it does not parse.
inline YAMLValue parsed(std::string_view text) {
  auto result = YAMLValue::parse(text, "test");
  if (auto* issue = std::get_if<ConfigIssue>(&result)) {
    ADD_FAILURE() << "does not parse: " << issue->description();
    return YAMLValue::emptyMap();
  }
  return std::get<YAMLValue>(std::move(result));
}

}  // namespace pierwick
