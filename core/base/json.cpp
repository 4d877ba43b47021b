#include "core/base/json.h"

#include <cstdint>
#include <ctime>
#include <iterator>
#include <string_view>

#include <fmt/format.h>

#include "core/base/utf8.h"

namespace pierwick {
namespace {

// nlohmann's escaping with "/" written as "\/". Text that is not UTF-8 goes through nlohmann,
// which replaces what cannot be read with U+FFFD.
void writeString(std::string_view text, std::string& out) {
  if (!isValidUTF8(text)) {
    for (const char character : json(text).dump(-1, ' ', false, json::error_handler_t::replace)) {
      if (character == '/') {
        out += "\\/";
      } else {
        out.push_back(character);
      }
    }
    return;
  }
  out.push_back('"');
  std::size_t plainFrom = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto character = static_cast<unsigned char>(text[index]);
    if (character >= 0x20 && character != '"' && character != '\\' && character != '/') {
      continue;
    }
    out.append(text, plainFrom, index - plainFrom);
    plainFrom = index + 1;
    switch (character) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        fmt::format_to(std::back_inserter(out), "\\u{:04x}", character);
        break;
    }
  }
  out.append(text, plainFrom, text.size() - plainFrom);
  out.push_back('"');
}

void writeScalar(const json& value, std::string& out) {
  switch (value.type()) {
    case json::value_t::string:
      writeString(value.get_ref<const std::string&>(), out);
      break;
    case json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case json::value_t::number_integer:
      fmt::format_to(std::back_inserter(out), "{}", value.get<std::int64_t>());
      break;
    case json::value_t::number_unsigned:
      fmt::format_to(std::back_inserter(out), "{}", value.get<std::uint64_t>());
      break;
    default:
      out += value.dump();
      break;
  }
}

void writePretty(const json& value, std::size_t depth, std::string& out) {
  const bool isObject = value.is_object();
  if (!isObject && !value.is_array()) {
    writeScalar(value, out);
    return;
  }
  if (value.empty()) {
    out += isObject ? "{}" : "[]";
    return;
  }
  out += isObject ? "{\n" : "[\n";
  bool first = true;
  for (auto member = value.begin(); member != value.end(); ++member) {
    if (!first) {
      out += ",\n";
    }
    first = false;
    out.append((depth + 1) * 2, ' ');
    if (isObject) {
      writeString(member.key(), out);
      out += " : ";
    }
    writePretty(*member, depth + 1, out);
  }
  out.push_back('\n');
  out.append(depth * 2, ' ');
  out.push_back(isObject ? '}' : ']');
}

}  // namespace

Date currentDate() { return std::chrono::system_clock::now(); }

std::string canonicalJSON(const json& value) {
  // nlohmann never escapes "/", and invalid UTF-8 from outside input must not make a
  // fingerprint throw, so it is replaced rather than refused.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string prettyJSON(const json& value, std::size_t depth) {
  std::string out;
  writePretty(value, depth, out);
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
