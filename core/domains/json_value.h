// JSONValue: one JSON value kept as it was read, so that a member this version cannot read as its
// record is written back unchanged. Numbers keep their kind: an integral number that fits 64 bits
// is `int`, any other number `double`; true and false are never numbers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/base/json_fwd.h"

namespace pierwick {

struct JSONValue {
  using Array = std::vector<JSONValue>;
  using Object = std::map<std::string, JSONValue>;
  using Case = std::variant<bool, std::int64_t, double, std::string, Array, Object, std::nullptr_t>;

  Case value = nullptr;

  // A NaN equals nothing, itself included, as doubles compare.
  bool operator==(const JSONValue&) const = default;
};

void to_json(json& out, const JSONValue& value);
void from_json(const json& in, JSONValue& value);

}  // namespace pierwick
