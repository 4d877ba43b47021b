// ConfigNode: the located YAML tree of one configuration file. Only scalars, sequences and
// mappings exist; every node and every mapping key remembers where it stood, so that decoding
// can place each issue at its line and column. Trees are immutable and share their storage:
// copying one is cheap, and an alias shares the node its anchor names instead of copying it.
//
// Configuration files come from downloaded repositories as well as from the user, so parsing
// is bounded: a text over 8 MiB, nesting deeper than 512 levels, more than 1,000,000 nodes with
// aliases counted as expanded, or aliases that expand to more than 8 MiB of text give one issue
// instead of a tree. A UTF-8 byte-order mark at the start is skipped.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/config/app_config.h"

namespace pierwick {

class ConfigNode;
struct ConfigEntry;

struct ConfigScalar {
  std::string text;  // as written: quotes removed, escapes resolved, block scalars folded
  // True only for a plain scalar whose text is "", "~", "null", "Null" or "NULL".
  bool isNull = false;
  SourceLocation location;
  bool operator==(const ConfigScalar&) const = default;
};

struct ConfigSequence {
  std::vector<ConfigNode> items;
  SourceLocation location;
  bool operator==(const ConfigSequence&) const;
};

struct ConfigMapping {
  std::vector<ConfigEntry> entries;  // in document order, never one key twice
  SourceLocation location;
  bool operator==(const ConfigMapping&) const;
};

class ConfigNode {
public:
  using Payload = std::variant<ConfigScalar, ConfigSequence, ConfigMapping>;

  ConfigNode(ConfigScalar scalar);
  ConfigNode(ConfigSequence sequence);
  ConfigNode(ConfigMapping mapping);

  // The tree of `text`, or the one issue that stops it. `fileName` goes into every location.
  static std::variant<ConfigNode, ConfigIssue> parse(std::string_view text,
                                                     const std::string& fileName);
  // `overlay` over `base`: mappings merge key by key with the overlay's values winning; any
  // other pair gives the overlay node. Lists are replaced whole.
  static ConfigNode merge(const ConfigNode& overlay, const ConfigNode& base);

  const Payload& payload() const { return *box_; }
  const ConfigScalar* scalar() const { return std::get_if<ConfigScalar>(box_.get()); }
  const ConfigSequence* sequence() const { return std::get_if<ConfigSequence>(box_.get()); }
  const ConfigMapping* mapping() const { return std::get_if<ConfigMapping>(box_.get()); }
  bool isNullScalar() const { return scalar() != nullptr && scalar()->isNull; }
  const SourceLocation& location() const;

  bool operator==(const ConfigNode& other) const;

private:
  std::shared_ptr<const Payload> box_;
};

struct ConfigEntry {
  std::string key;
  SourceLocation keyLocation;
  ConfigNode value;
  bool operator==(const ConfigEntry&) const = default;
};

// Limits on one parsed text.
struct ConfigNodeLimits {
  static constexpr std::size_t maxBytes = 8 * 1024 * 1024;
  static constexpr int maxDepth = 512;
  static constexpr std::size_t maxNodes = 1'000'000;
  // The scalar text that aliases add when expanded: decoding copies every value it keeps.
  static constexpr std::size_t maxAliasBytes = maxBytes;
};

}  // namespace pierwick
