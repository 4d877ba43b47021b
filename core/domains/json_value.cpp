#include "core/domains/json_value.h"

#include <limits>

#include "core/base/json.h"

namespace pierwick {

void to_json(json& out, const JSONValue& value) {
  std::visit(
      [&out](const auto& payload) {
        using Payload = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<Payload, JSONValue::Array>) {
          out = json::array();
          for (const JSONValue& element : payload) {
            out.push_back(json(element));
          }
        } else if constexpr (std::is_same_v<Payload, JSONValue::Object>) {
          out = json::object();
          for (const auto& [key, member] : payload) {
            out[key] = json(member);
          }
        } else {
          out = payload;
        }
      },
      value.value);
}

void from_json(const json& in, JSONValue& value) {
  switch (in.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      value.value = nullptr;
      return;
    case json::value_t::boolean:
      value.value = in.get<bool>();
      return;
    case json::value_t::number_integer:
      value.value = in.get<std::int64_t>();
      return;
    case json::value_t::number_unsigned: {
      // Beyond the signed range an integral number is kept as a double, as any other number.
      const auto number = in.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        value.value = static_cast<std::int64_t>(number);
      } else {
        value.value = static_cast<double>(number);
      }
      return;
    }
    case json::value_t::number_float:
      value.value = in.get<double>();
      return;
    case json::value_t::string:
      value.value = in.get<std::string>();
      return;
    case json::value_t::array: {
      JSONValue::Array elements;
      elements.reserve(in.size());
      for (const json& element : in) {
        elements.push_back(element.get<JSONValue>());
      }
      value.value = std::move(elements);
      return;
    }
    case json::value_t::object: {
      JSONValue::Object members;
      for (const auto& [key, member] : in.items()) {
        members.emplace(key, member.get<JSONValue>());
      }
      value.value = std::move(members);
      return;
    }
    case json::value_t::binary:
      throw DecodeError("binary data is not JSON text");
  }
}

}  // namespace pierwick
