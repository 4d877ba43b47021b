#include "core/editing/yaml_value.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "core/base/json.h"
#include "core/editing/yaml_reader.h"

namespace pierwick {
namespace {

bool isNullText(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

const YAMLEntry* firstEntry(const YAMLValue::Map& map, std::string_view key) {
  const auto found =
      std::find_if(map.begin(), map.end(), [&](const YAMLEntry& e) { return e.key == key; });
  return found == map.end() ? nullptr : &*found;
}

YAMLValue::Map::iterator firstEntry(YAMLValue::Map& map, std::string_view key) {
  return std::find_if(map.begin(), map.end(), [&](const YAMLEntry& e) { return e.key == key; });
}

void hashCombine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

void collectLeafPaths(const YAMLValue::Map& map, KeyPath& prefix, std::vector<KeyPath>& out) {
  for (const YAMLEntry& entry : map) {
    prefix.push_back(entry.key);
    const YAMLValue::Map* nested = entry.value.map();
    if (nested == nullptr || nested->empty()) {
      out.push_back(prefix);
    } else {
      collectLeafPaths(*nested, prefix, out);
    }
    prefix.pop_back();
  }
}

}  // namespace

YAMLValue::YAMLValue(YAMLScalar scalar)
    : box_(std::make_shared<const Payload>(std::move(scalar))) {}
YAMLValue::YAMLValue(List list) : box_(std::make_shared<const Payload>(std::move(list))) {}
YAMLValue::YAMLValue(Map map) : box_(std::make_shared<const Payload>(std::move(map))) {}

YAMLValue YAMLValue::nullScalar() { return YAMLScalar{"", true, false}; }
YAMLValue YAMLValue::emptyMap() { return Map{}; }
YAMLValue YAMLValue::string(std::string text) { return YAMLScalar{std::move(text), false, false}; }
YAMLValue YAMLValue::integer(std::int64_t number) {
  return YAMLScalar{std::to_string(number), false, true};
}
YAMLValue YAMLValue::boolean(bool flag) { return YAMLScalar{flag ? "true" : "false", false, true}; }

std::variant<YAMLValue, ConfigIssue> YAMLValue::parse(std::string_view text,
                                                      const std::string& file) {
  auto read = readYAMLDocument(text, text, file);
  if (auto* issue = std::get_if<ConfigIssue>(&read)) {
    return std::move(*issue);
  }
  const auto& root = std::get<std::optional<YAMLReaderNode>>(read);
  return root ? fromReaderNode(*root) : emptyMap();
}

YAMLValue YAMLValue::fromReaderNode(const YAMLReaderNode& node) {
  switch (node.kind) {
    case YAMLReaderNode::Kind::alias:
      return nullScalar();
    case YAMLReaderNode::Kind::scalar: {
      const bool plain = node.style == YAMLScalarStyle::plain;
      return YAMLScalar{node.text, plain && isNullText(node.text), plain};
    }
    case YAMLReaderNode::Kind::sequence: {
      List items;
      items.reserve(node.children.size());
      for (const YAMLReaderNode& item : node.children) {
        items.push_back(fromReaderNode(item));
      }
      return items;
    }
    case YAMLReaderNode::Kind::mapping: {
      Map entries;
      entries.reserve(node.children.size() / 2);
      for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
        const YAMLReaderNode& key = node.children[i];
        entries.push_back(YAMLEntry{key.kind == YAMLReaderNode::Kind::scalar ? key.text : "",
                                    fromReaderNode(node.children[i + 1])});
      }
      return entries;
    }
  }
  return nullScalar();
}

ConfigNode YAMLValue::toConfigNode(const std::string& file) const {
  const SourceLocation location{file, 1, 1};
  if (const YAMLScalar* s = scalar()) {
    return ConfigScalar{s->text, s->isNull, location};
  }
  if (const List* items = list()) {
    std::vector<ConfigNode> nodes;
    nodes.reserve(items->size());
    for (const YAMLValue& item : *items) {
      nodes.push_back(item.toConfigNode(file));
    }
    return ConfigSequence{std::move(nodes), location};
  }
  std::vector<ConfigEntry> entries;
  for (const YAMLEntry& entry : *map()) {
    entries.push_back(ConfigEntry{entry.key, location, entry.value.toConfigNode(file)});
  }
  return ConfigMapping{std::move(entries), location};
}

std::optional<std::string> YAMLValue::text() const {
  const YAMLScalar* s = scalar();
  if (s == nullptr || s->isNull) {
    return std::nullopt;
  }
  return s->text;
}

std::optional<YAMLValue> YAMLValue::lookup(std::span<const std::string> path) const {
  const YAMLValue* at = this;
  for (const std::string& key : path) {
    at = at->entryValue(key);
    if (at == nullptr) {
      return std::nullopt;
    }
  }
  return *at;
}

const YAMLValue* YAMLValue::entryValue(std::string_view key) const {
  const Map* entries = map();
  if (entries == nullptr) {
    return nullptr;
  }
  const YAMLEntry* entry = firstEntry(*entries, key);
  return entry == nullptr ? nullptr : &entry->value;
}

YAMLValue YAMLValue::setting(std::span<const std::string> path, const YAMLValue& value) const {
  if (path.empty()) {
    return value;
  }
  Map entries = map() != nullptr ? *map() : Map{};
  if (auto found = firstEntry(entries, path.front()); found != entries.end()) {
    found->value = found->value.setting(path.subspan(1), value);
  } else {
    entries.push_back(YAMLEntry{path.front(), emptyMap().setting(path.subspan(1), value)});
  }
  return entries;
}

YAMLValue YAMLValue::removing(std::span<const std::string> path) const {
  const Map* current = map();
  if (path.empty() || current == nullptr) {
    return *this;
  }
  Map entries = *current;
  const auto found = firstEntry(entries, path.front());
  if (found == entries.end()) {
    return *this;
  }
  if (path.size() == 1) {
    entries.erase(found);
    return entries;
  }
  YAMLValue rest = found->value.removing(path.subspan(1));
  if (const Map* left = rest.map(); left != nullptr && left->empty()) {
    entries.erase(found);
  } else {
    found->value = std::move(rest);
  }
  return entries;
}

YAMLValue YAMLValue::renaming(std::span<const std::string> path, const std::string& newKey) const {
  const Map* current = map();
  if (path.empty() || current == nullptr) {
    return *this;
  }
  Map entries = *current;
  const auto found = firstEntry(entries, path.front());
  if (found == entries.end()) {
    return *this;
  }
  if (path.size() == 1) {
    found->key = newKey;
  } else {
    found->value = found->value.renaming(path.subspan(1), newKey);
  }
  return entries;
}

YAMLValue YAMLValue::reordering(std::span<const std::string> path,
                                std::span<const std::string> keys) const {
  const Map* current = map();
  if (current == nullptr) {
    return *this;
  }
  Map entries = *current;
  if (!path.empty()) {
    const auto found = firstEntry(entries, path.front());
    if (found == entries.end()) {
      return *this;
    }
    found->value = found->value.reordering(path.subspan(1), keys);
    return entries;
  }
  Map ordered;
  ordered.reserve(entries.size());
  std::vector<bool> taken(entries.size(), false);
  for (const std::string& key : keys) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].key == key) {
        if (!taken[i]) {
          ordered.push_back(entries[i]);
          taken[i] = true;
        }
        break;
      }
    }
  }
  const std::unordered_set<std::string_view> listed(keys.begin(), keys.end());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!taken[i] && !listed.contains(entries[i].key)) {
      ordered.push_back(entries[i]);
    }
  }
  return ordered;
}

YAMLValue YAMLValue::merged(const YAMLValue& overlay) const {
  const Map* base = map();
  const Map* over = overlay.map();
  if (base == nullptr || over == nullptr) {
    return overlay;
  }
  Map entries = *base;
  for (const YAMLEntry& entry : *over) {
    if (auto found = firstEntry(entries, entry.key); found != entries.end()) {
      found->value = found->value.merged(entry.value);
    } else {
      entries.push_back(entry);
    }
  }
  return entries;
}

std::vector<KeyPath> YAMLValue::leafKeyPaths() const {
  const Map* entries = map();
  if (entries == nullptr) {
    return {KeyPath{}};
  }
  std::vector<KeyPath> out;
  KeyPath prefix;
  collectLeafPaths(*entries, prefix, out);
  return out;
}

bool YAMLValue::operator==(const YAMLValue& other) const {
  return box_ == other.box_ || *box_ == *other.box_;
}

std::size_t YAMLValue::hash() const {
  std::size_t seed = box_->index();
  if (const YAMLScalar* s = scalar()) {
    hashCombine(seed, s->isNull ? 1 : std::hash<std::string>{}(s->text));
  } else if (const List* items = list()) {
    hashCombine(seed, items->size());
    for (const YAMLValue& item : *items) {
      hashCombine(seed, item.hash());
    }
  } else {
    hashCombine(seed, map()->size());
    for (const YAMLEntry& entry : *map()) {
      hashCombine(seed, std::hash<std::string>{}(entry.key));
      hashCombine(seed, entry.value.hash());
    }
  }
  return seed;
}

void to_json(json& out, const YAMLScalar& scalar) {
  out = json{{"text", scalar.text}, {"isNull", scalar.isNull}, {"preferPlain", scalar.preferPlain}};
}

void from_json(const json& in, YAMLScalar& scalar) {
  scalar.text = getRequired<std::string>(in, "text");
  scalar.isNull = getRequired<bool>(in, "isNull");
  scalar.preferPlain = getRequired<bool>(in, "preferPlain");
}

void to_json(json& out, const YAMLEntry& entry) {
  out = json::object();
  out["key"] = entry.key;
  to_json(out["value"], entry.value);
}

void to_json(json& out, const YAMLValue& value) {
  json payload;
  if (const YAMLScalar* s = value.scalar()) {
    to_json(payload, *s);
    out = encodeCase("scalar", json{{"_0", payload}});
    return;
  }
  payload = json::array();
  if (const YAMLValue::List* items = value.list()) {
    for (const YAMLValue& item : *items) {
      to_json(payload.emplace_back(), item);
    }
    out = encodeCase("list", json{{"_0", payload}});
    return;
  }
  for (const YAMLEntry& entry : *value.map()) {
    to_json(payload.emplace_back(), entry);
  }
  out = encodeCase("map", json{{"_0", payload}});
}

YAMLValue yamlValueFromJSON(const json& in) {
  if (!in.is_object() || in.size() != 1) {
    throw DecodeError("Invalid number of keys found, expected one.");
  }
  const auto [name, payload] = decodeCase(in, {"scalar", "list", "map"});
  const json& inner = payload.at("_0");
  if (name == "scalar") {
    return inner.get<YAMLScalar>();
  }
  if (name == "list") {
    YAMLValue::List items;
    for (const json& item : inner) {
      items.push_back(yamlValueFromJSON(item));
    }
    return items;
  }
  YAMLValue::Map entries;
  for (const json& entry : inner) {
    entries.push_back(
        YAMLEntry{getRequired<std::string>(entry, "key"), yamlValueFromJSON(entry.at("value"))});
  }
  return entries;
}

}  // namespace pierwick
