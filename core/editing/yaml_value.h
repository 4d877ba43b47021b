// YAMLValue: the editable tree of a configuration file. It keeps only the order of keys, which
// scalars are null and which were written plain; comments and layout live in the source map
// (yaml_source_map.h), and text comes back through yaml_rendering.h. Trees are immutable values
// whose payloads sit in shared boxes, so copying is cheap and an edit shares every subtree it
// does not touch.
//
// Maps are ordered lists of entries, not dictionaries: keys compare exactly (case and bytes),
// an operation on a key acts on the first entry that has it, and a new key goes at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/json_fwd.h"
#include "core/config/app_config.h"
#include "core/config/config_node.h"

namespace pierwick {

// Map keys from the root down; the empty path names the root. Lists cannot be addressed.
using KeyPath = std::vector<std::string>;

struct YAMLScalar {
  std::string text;  // as read: quotes removed, escapes resolved
  bool isNull = false;
  // Written plain (or made from a number or boolean): a hint for rendering, never compared.
  bool preferPlain = false;

  // Two nulls are equal however they were written ("", "~", "null"): a null written back reads
  // as "null", and a text must read back equal to the tree it was written from.
  bool operator==(const YAMLScalar& other) const {
    return isNull == other.isNull && (isNull || text == other.text);
  }
};

struct YAMLEntry;
struct YAMLReaderNode;

class YAMLValue {
public:
  using List = std::vector<YAMLValue>;
  using Map = std::vector<YAMLEntry>;
  using Payload = std::variant<YAMLScalar, List, Map>;

  YAMLValue(YAMLScalar scalar);
  YAMLValue(List list);
  YAMLValue(Map map);

  static YAMLValue nullScalar();
  static YAMLValue emptyMap();
  static YAMLValue string(std::string text);
  static YAMLValue integer(std::int64_t number);
  static YAMLValue boolean(bool flag);

  // The tree of one YAML document, or the one issue that stops it: a reader failure, a key that
  // is not a scalar, a repeated key or an alias, located in `file`. A text without a document
  // gives the empty map.
  static std::variant<YAMLValue, ConfigIssue> parse(std::string_view text, const std::string& file);

  // The tree of a node the reader produced, without the checks of `parse`: an alias becomes the
  // null scalar and a key that is not a scalar the empty key.
  static YAMLValue fromReaderNode(const YAMLReaderNode& node);

  // The loader's tree of the same shape; every location is line 1, column 1 of `file`.
  ConfigNode toConfigNode(const std::string& file) const;

  const Payload& payload() const { return *box_; }
  const YAMLScalar* scalar() const { return std::get_if<YAMLScalar>(box_.get()); }
  const List* list() const { return std::get_if<List>(box_.get()); }
  const Map* map() const { return std::get_if<Map>(box_.get()); }
  // A scalar's text unless it is null.
  std::optional<std::string> text() const;
  bool isNull() const { return scalar() != nullptr && scalar()->isNull; }

  // The value at `path`, or nothing when a level is missing or not a map.
  std::optional<YAMLValue> lookup(std::span<const std::string> path) const;
  // The value of the first entry with `key` when this is a map.
  const YAMLValue* entryValue(std::string_view key) const;

  // Each returns a new tree; a path that leads nowhere leaves the tree as it is, except that
  // setting builds every map it needs (a scalar or list in the way becomes a map).
  YAMLValue setting(std::span<const std::string> path, const YAMLValue& value) const;
  // Maps that the removal leaves empty go too, up to but not including the root.
  YAMLValue removing(std::span<const std::string> path) const;
  // In place, without looking for an entry that already has `newKey`.
  YAMLValue renaming(std::span<const std::string> path, const std::string& newKey) const;
  // The listed keys first, in list order (missing ones skipped), then the rest as they were.
  YAMLValue reordering(std::span<const std::string> path, std::span<const std::string> keys) const;
  // `overlay` over this base: maps merge key by key, anything else is replaced by the overlay.
  YAMLValue merged(const YAMLValue& overlay) const;
  // The paths of every value that is not a map with entries; the empty path for a non-map.
  std::vector<KeyPath> leafKeyPaths() const;

  // Same case, scalars by null flag and (unless null) text, lists item by item, maps entry by entry
  // in order.
  bool operator==(const YAMLValue& other) const;
  std::size_t hash() const;

private:
  std::shared_ptr<const Payload> box_;
};

struct YAMLEntry {
  std::string key;
  YAMLValue value;
  bool operator==(const YAMLEntry&) const = default;
};

// Never stored or sent; {"scalar":{"_0":{...}}}, {"list":{"_0":[...]}}, {"map":{"_0":[...]}}.
void to_json(json& out, const YAMLScalar& scalar);
void from_json(const json& in, YAMLScalar& scalar);
void to_json(json& out, const YAMLEntry& entry);
void to_json(json& out, const YAMLValue& value);
YAMLValue yamlValueFromJSON(const json& in);

}  // namespace pierwick

template <>
struct std::hash<pierwick::YAMLValue> {
  std::size_t operator()(const pierwick::YAMLValue& value) const { return value.hash(); }
};
