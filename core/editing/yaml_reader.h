// The one YAML reader of configuration editing, over libyaml's event API: a document read into
// plain nodes with each scalar's style and each node's start, counted in Unicode scalars from
// the start of the text (libyaml's mark index; its lines also break at a lone CR, NEL, LS and
// PS, which the editor's positions must not). Aliases are refused: an edited text could not
// keep them apart from the values they repeat.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/config/app_config.h"

namespace pierwick {

enum class YAMLScalarStyle { plain, singleQuoted, doubleQuoted, literal, folded };

struct YAMLReaderNode {
  enum class Kind { scalar, sequence, mapping, alias };
  Kind kind = Kind::scalar;
  YAMLScalarStyle style = YAMLScalarStyle::plain;  // scalars only
  std::string text;                                // scalars only
  std::size_t index = 0;  // Unicode scalars before the node's start, properties included
  std::size_t line = 0;   // libyaml's own line and column, counted from 0
  std::size_t column = 0;
  // A sequence's items; a mapping's keys and values, alternating.
  std::vector<YAMLReaderNode> children;
};

// The root of `text` (nothing when it holds no document), or the issue that stops it, located in
// `file`. The configuration loader's parser runs first, for its bounds and checks (`checkedText`
// is what it reads: the file as passed in); its issue wins unless an alias stands earlier.
std::variant<std::optional<YAMLReaderNode>, ConfigIssue> readYAMLDocument(
    std::string_view text, std::string_view checkedText, const std::string& file);

// The root of a small text read without the loader's checks, or nothing when it does not read
// (or holds an alias). For read-backs of a single value.
std::optional<YAMLReaderNode> readSmallYAMLDocument(std::string_view text);

}  // namespace pierwick
