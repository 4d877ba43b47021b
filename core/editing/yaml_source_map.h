// YAMLSourceMap: where every node of a configuration text stands, so that the writer can replace
// one value, insert or remove one entry, and keep every other character. Positions index the
// Unicode scalars of the normalised body (SourceText: no byte-order mark, LF line breaks only);
// line indices count from 0. The reader's lines also break at a lone CR, NEL, LS and PS, so node
// starts come from its scalar index, and lines here break only at LF.
//
// A map is built whole from one text and never changes; the writer builds a fresh one after
// every intermediate edit.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/config/app_config.h"
#include "core/editing/source_text.h"
#include "core/editing/yaml_value.h"

namespace pierwick {

struct SourceSpan {
  std::size_t start = 0;
  std::size_t end = 0;  // just past the stretch
  bool operator==(const SourceSpan&) const = default;
};

// A closed range of line indices.
struct LineRange {
  std::size_t first = 0;
  std::size_t last = 0;
  bool operator==(const LineRange&) const = default;
};

class YAMLSourceMap {
public:
  enum class Style {
    plain,
    singleQuoted,
    doubleQuoted,
    literal,
    folded,
    blockMap,
    flowMap,
    blockSeq,
    flowSeq
  };

  struct Node;
  struct Entry {
    std::string key;
    SourceSpan keySpan;  // quotes included
    std::size_t keyLine = 0;
    std::size_t keyIndent = 0;
    std::size_t colonEnd = 0;  // just past the ":", or the key's end without one
    std::shared_ptr<const Node> value;
    LineRange lines;  // the key line to the entry's last line
    std::optional<LineRange> leadingComments;
  };

  struct Node {
    Style style = Style::plain;
    SourceSpan span;
    YAMLValue value = YAMLValue::nullScalar();
    bool inFlow = false;  // an element of a flow map or flow sequence
    // The writer may replace the span whole: no anchor or tag before it, and its text reads
    // back as its value.
    bool patchable = false;
    std::vector<Entry> entries;                      // maps
    std::vector<std::shared_ptr<const Node>> items;  // sequences
    bool isMultilineFlow = false;

    const Entry* entryNamed(std::string_view key) const;
  };

  // The map of `text`, or the issue reading it stops at (file label "edit"): a reader failure,
  // a key that is not a scalar, a repeated key or an alias.
  static std::variant<YAMLSourceMap, ConfigIssue> build(std::string_view text);

  const Entry* entryAtPath(std::span<const std::string> path) const;

  std::size_t lineCount() const { return lineStarts.size(); }
  std::size_t lineStart(std::size_t line) const;
  // The position of the LF that ends the line.
  std::size_t lineEnd(std::size_t line) const;
  std::size_t lineOf(std::size_t position) const;
  std::string text(std::size_t from, std::size_t to) const;
  bool isBlankLine(std::size_t line) const;
  bool isCommentLine(std::size_t line) const;
  std::size_t lineIndent(std::size_t line) const;
  // The "#" that opens a comment on the line, past quoted scalars.
  std::optional<std::size_t> commentStart(std::size_t line) const;
  // Each comment of the lines, from its "#" to the line end, trimmed.
  std::vector<std::string> comments(LineRange lines) const;
  // The lines a multi-line scalar in `node` or below continues on.
  void continuationLines(const Node& node, std::set<std::size_t>& into) const;

  SourceText source;
  std::u32string chars;
  std::vector<std::size_t> lineStarts;
  std::shared_ptr<const Node> root;
  YAMLValue value = YAMLValue::emptyMap();
  int indentUnit = 2;
  bool usesAnchorsOrTags = false;
};

}  // namespace pierwick
