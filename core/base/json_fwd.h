// The JSON names a header needs to declare its types' codings (`to_json`, `from_json`) without
// pulling in all of nlohmann's header: the coding itself, and everything that builds or reads
// JSON, includes core/base/json.h.
#pragma once

#include <chrono>
#include <stdexcept>

#include <nlohmann/json_fwd.hpp>

namespace pierwick {

using json = nlohmann::json;
using Date = std::chrono::system_clock::time_point;

// Thrown when a document does not have the shape its type requires.
class DecodeError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

}  // namespace pierwick

template <>
struct nlohmann::adl_serializer<pierwick::Date> {
  static void to_json(json& value, const pierwick::Date& date);
  static void from_json(const json& value, pierwick::Date& date);
};
