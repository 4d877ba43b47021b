// LenientEntries<Value>: a JSON state file that is one object of records keyed by a string,
// read member by member. Members that read as a Value are `entries`; the rest are kept in `raw`
// exactly as read and written back, so one damaged member, or one that a newer version wrote,
// neither spoils the file nor is lost by the next write. No key is ever in both maps: `put` and
// `remove` keep it so.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "core/base/json.h"
#include "core/domains/json_value.h"

namespace pierwick {

template <class Value>
struct LenientEntries {
  std::map<std::string, Value> entries;
  std::map<std::string, JSONValue> raw;

  void put(const std::string& key, Value value) {
    raw.erase(key);
    entries.insert_or_assign(key, std::move(value));
  }
  void remove(const std::string& key) {
    entries.erase(key);
    raw.erase(key);
  }
  bool empty() const { return entries.empty() && raw.empty(); }

  // Fails with DecodeError unless `object` is a JSON object; its members never fail the read.
  static LenientEntries decode(const json& object) {
    if (!object.is_object()) {
      throw DecodeError("expected an object of keyed records");
    }
    LenientEntries read;
    for (const auto& [key, member] : object.items()) {
      try {
        read.entries.emplace(key, member.template get<Value>());
      } catch (const std::exception&) {
        // The record's own rules refused it: keep it as it was written.
        read.raw.emplace(key, member.template get<JSONValue>());
      }
    }
    return read;
  }

  // A typed entry wins over a raw member of the same key.
  json encode() const {
    json object = json::object();
    for (const auto& [key, member] : raw) {
      if (!entries.contains(key)) {
        object[key] = json(member);
      }
    }
    for (const auto& [key, entry] : entries) {
      object[key] = json(entry);
    }
    return object;
  }

  bool operator==(const LenientEntries&) const = default;
};

// The coders of a store file of lenient entries: pretty, sorted keys, ISO-8601 dates.
template <class Value>
std::string encodeLenientFile(const LenientEntries<Value>& value) {
  return prettyJSON(value.encode());
}

template <class Value>
LenientEntries<Value> decodeLenientFile(std::string_view bytes) {
  return LenientEntries<Value>::decode(json::parse(bytes));
}

}  // namespace pierwick
