#include "core/base/json.h"

#include <ctime>

#include <fmt/format.h>

namespace pierwick {
namespace {

std::string escapedString(const json& value) {
  const std::string compact = value.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string escaped;
  escaped.reserve(compact.size());
  for (const char character : compact) {
    if (character == '/') {
      escaped += "\\/";
    } else {
      escaped.push_back(character);
    }
  }
  return escaped;
}

void writePretty(const json& value, int depth, std::string& out) {
  const std::string indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
  const std::string closingIndent(static_cast<std::size_t>(depth) * 2, ' ');
  if (value.is_object()) {
    if (value.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) {
        out += ",\n";
      }
      first = false;
      out += indent;
      out += escapedString(json(key));
      out += " : ";
      writePretty(member, depth + 1, out);
    }
    out += "\n" + closingIndent + "}";
  } else if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const json& element : value) {
      if (!first) {
        out += ",\n";
      }
      first = false;
      out += indent;
      writePretty(element, depth + 1, out);
    }
    out += "\n" + closingIndent + "]";
  } else if (value.is_string()) {
    out += escapedString(value);
  } else {
    out += value.dump();
  }
}

}  // namespace

Date currentDate() { return std::chrono::system_clock::now(); }

std::string canonicalJSON(const json& value) {
  // nlohmann never escapes "/", and invalid UTF-8 from outside input must not make a
  // fingerprint throw, so it is replaced rather than refused.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string prettyJSON(const json& value) {
  std::string out;
  writePretty(value, 0, out);
  return out;
}

std::string iso8601Text(Date date) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::optional<Date> parseISO8601(std::string_view text) {
  std::tm utc{};
  const std::string terminated(text);
  const char* end = strptime(terminated.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
  if (end == nullptr || *end != '\0') {
    return std::nullopt;
  }
  return std::chrono::system_clock::from_time_t(timegm(&utc));
}

json encodeCase(std::string_view name, json payload) {
  json value = json::object();
  value[std::string(name)] = std::move(payload);
  return value;
}

std::pair<std::string, const json&> decodeCase(const json& value,
                                               std::initializer_list<std::string_view> cases) {
  if (!value.is_object()) {
    throw DecodeError("expected an object naming one case");
  }
  const json* payload = nullptr;
  std::string name;
  int found = 0;
  for (const std::string_view candidate : cases) {
    const auto member = value.find(candidate);
    if (member != value.end()) {
      ++found;
      name = candidate;
      payload = &*member;
    }
  }
  if (found != 1) {
    throw DecodeError("Invalid number of keys found, expected one.");
  }
  return {name, *payload};
}

}  // namespace pierwick

void nlohmann::adl_serializer<pierwick::Date>::to_json(json& value, const pierwick::Date& date) {
  value = pierwick::iso8601Text(date);
}

void nlohmann::adl_serializer<pierwick::Date>::from_json(const json& value, pierwick::Date& date) {
  const std::optional<pierwick::Date> parsed = pierwick::parseISO8601(value.get<std::string>());
  if (!parsed) {
    throw pierwick::DecodeError("expected an ISO-8601 date, got \"" + value.get<std::string>() +
                                "\"");
  }
  date = *parsed;
}
