#include "core/editing/yaml_source_map.h"

#include <algorithm>

#include <unicode/utf8.h>

#include "core/base/text_trim.h"
#include "core/editing/unicode_scalars.h"
#include "core/editing/yaml_reader.h"

namespace pierwick {
namespace {

using Node = YAMLSourceMap::Node;
using Entry = YAMLSourceMap::Entry;
using Style = YAMLSourceMap::Style;

bool isSpaceOrTab(char32_t c) { return c == U' ' || c == U'\t'; }

// Builds the nodes of one text; keeps what the whole recursion shares.
class Builder {
public:
  explicit Builder(YAMLSourceMap& map) : map_(map), chars_(map.chars) {}

  std::shared_ptr<const Node> build(const YAMLReaderNode& reader, bool inFlow,
                                    std::ptrdiff_t parentIndent) {
    const std::size_t raw = std::min<std::size_t>(reader.index, chars_.size());
    const std::size_t start = skipProperties(raw);
    const bool prefixed = start != raw;
    switch (reader.kind) {
      case YAMLReaderNode::Kind::mapping:
        return buildMap(reader, start, prefixed, inFlow);
      case YAMLReaderNode::Kind::sequence:
        return buildSequence(reader, start, prefixed, inFlow);
      case YAMLReaderNode::Kind::scalar:
      case YAMLReaderNode::Kind::alias:
        break;
    }
    return buildScalar(reader, start, prefixed, inFlow, parentIndent);
  }

  std::optional<int> indentUnit() const { return indentUnit_; }

private:
  // Anchors, tags and alias marks before a node: they set the flag and are stepped over.
  std::size_t skipProperties(std::size_t at) {
    while (at < chars_.size() && (chars_[at] == U'!' || chars_[at] == U'&' || chars_[at] == U'*')) {
      map_.usesAnchorsOrTags = true;
      while (at < chars_.size() && !isSpaceOrTab(chars_[at]) && chars_[at] != U'\n') {
        ++at;
      }
      while (at < chars_.size() && (isSpaceOrTab(chars_[at]) || chars_[at] == U'\n')) {
        ++at;
      }
    }
    return at;
  }

  // Just past the quote that closes the one at `start`; the end of the text without one.
  std::size_t quotedEnd(std::size_t start) const {
    const char32_t quote = chars_[start];
    std::size_t at = start + 1;
    while (at < chars_.size()) {
      if (quote == U'"' && chars_[at] == U'\\') {
        at += 2;
        continue;
      }
      if (quote == U'\'' && chars_[at] == U'\'' && at + 1 < chars_.size() &&
          chars_[at + 1] == U'\'') {
        at += 2;
        continue;
      }
      if (chars_[at] == quote) {
        return at + 1;
      }
      ++at;
    }
    return chars_.size();
  }

  std::size_t withoutTrailingBlanks(std::size_t start, std::size_t end) const {
    while (end > start && isSpaceOrTab(chars_[end - 1])) {
      --end;
    }
    return end;
  }

  bool isCommentHash(std::size_t at, std::size_t start) const {
    return chars_[at] == U'#' && at > start && isSpaceOrTab(chars_[at - 1]);
  }

  std::shared_ptr<const Node> buildScalar(const YAMLReaderNode& reader, std::size_t start,
                                          bool prefixed, bool inFlow, std::ptrdiff_t parentIndent) {
    auto node = std::make_shared<Node>();
    node->inFlow = inFlow;
    node->value = YAMLValue::fromReaderNode(reader);
    switch (reader.style) {
      case YAMLScalarStyle::literal:
      case YAMLScalarStyle::folded: {
        node->style = reader.style == YAMLScalarStyle::literal ? Style::literal : Style::folded;
        const std::size_t last = walk(map_.lineOf(start), parentIndent);
        node->span = {start, std::max(start, map_.lineEnd(last))};
        node->patchable = !prefixed;
        return node;
      }
      case YAMLScalarStyle::singleQuoted:
      case YAMLScalarStyle::doubleQuoted: {
        node->style = reader.style == YAMLScalarStyle::singleQuoted ? Style::singleQuoted
                                                                    : Style::doubleQuoted;
        node->span = {start, start < chars_.size() ? quotedEnd(start) : start};
        const std::string spanText = map_.text(node->span.start, node->span.end);
        if (spanText.find('\n') != spanText.npos) {
          node->patchable = !prefixed;
        } else {
          node->patchable = !prefixed && readsBackAs(spanText, node->value);
        }
        return node;
      }
      case YAMLScalarStyle::plain:
        break;
    }
    node->style = Style::plain;
    std::size_t end = start;
    while (end < chars_.size() && chars_[end] != U'\n' && !isCommentHash(end, start) &&
           !(inFlow && (chars_[end] == U',' || chars_[end] == U']' || chars_[end] == U'}'))) {
      ++end;
    }
    end = withoutTrailingBlanks(start, end);
    if (node->value.isNull() && reader.text.empty()) {
      end = start;
    }
    node->span = {start, end};
    node->patchable = !prefixed && spanHolds(start, end, reader.text);
    return node;
  }

  // Whether the scalars from `start` to `end` are exactly `text`, without building a string for
  // every plain scalar of the file.
  bool spanHolds(std::size_t start, std::size_t end, std::string_view text) const {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    std::size_t at = start;
    while (offset < length) {
      UChar32 scalar = 0;
      U8_NEXT(bytes, offset, length, scalar);
      if (at == end || scalar < 0 || chars_[at] != static_cast<char32_t>(scalar)) {
        return false;
      }
      ++at;
    }
    return at == end;
  }

  // Whether "k: " and the quoted text reads back as this one value. Between its quotes, a span
  // without escapes or inner quotes reads as exactly its text, so most values need no parser.
  static bool readsBackAs(const std::string& spanText, const YAMLValue& value) {
    const char quote = spanText.front();
    if (spanText.size() >= 2 && spanText.back() == quote) {
      const std::string_view inner = std::string_view(spanText).substr(1, spanText.size() - 2);
      const std::string_view special = quote == '"' ? "\\\"" : "'";
      if (inner.find_first_of(special) == std::string_view::npos) {
        return value.text() == inner;
      }
    }
    const std::optional<YAMLReaderNode> root = readSmallYAMLDocument("k: " + spanText);
    if (!root) {
      return false;
    }
    return YAMLValue::fromReaderNode(*root) == YAMLValue(YAMLValue::Map{YAMLEntry{"k", value}});
  }

  std::size_t keyEnd(std::size_t start, bool flow) const {
    if (start < chars_.size() && (chars_[start] == U'"' || chars_[start] == U'\'')) {
      return quotedEnd(start);
    }
    std::size_t end = start;
    while (end < chars_.size()) {
      const char32_t c = chars_[end];
      const char32_t next = end + 1 < chars_.size() ? chars_[end + 1] : U'\n';
      if (c == U'\n' || isCommentHash(end, start)) {
        break;
      }
      if (c == U':' &&
          (isSpaceOrTab(next) || next == U'\n' || (flow && (next == U',' || next == U'}')))) {
        break;
      }
      if (flow && (c == U',' || c == U']' || c == U'}')) {
        break;
      }
      ++end;
    }
    return withoutTrailingBlanks(start, end);
  }

  std::shared_ptr<const Node> buildMap(const YAMLReaderNode& reader, std::size_t start,
                                       bool prefixed, bool inFlow) {
    auto node = std::make_shared<Node>();
    const bool flow = start < chars_.size() && chars_[start] == U'{';
    node->style = flow ? Style::flowMap : Style::blockMap;
    node->inFlow = inFlow;
    node->patchable = !prefixed;
    YAMLValue::Map values;
    for (std::size_t i = 0; i + 1 < reader.children.size(); i += 2) {
      const YAMLReaderNode& keyNode = reader.children[i];
      Entry entry;
      const std::size_t keyStart =
          skipProperties(std::min<std::size_t>(keyNode.index, chars_.size()));
      entry.key = keyNode.kind == YAMLReaderNode::Kind::scalar ? keyNode.text : "";
      entry.keySpan = {keyStart, keyEnd(keyStart, flow)};
      std::size_t afterKey = entry.keySpan.end;
      while (afterKey < chars_.size() && isSpaceOrTab(chars_[afterKey])) {
        ++afterKey;
      }
      entry.colonEnd =
          afterKey < chars_.size() && chars_[afterKey] == U':' ? afterKey + 1 : entry.keySpan.end;
      entry.keyLine = map_.lineOf(keyStart);
      entry.keyIndent = keyStart - map_.lineStart(entry.keyLine);
      std::shared_ptr<const Node> value =
          build(reader.children[i + 1], flow, static_cast<std::ptrdiff_t>(entry.keyIndent));
      if (value->style <= Style::folded && value->value.isNull() &&
          value->span.start == value->span.end) {
        auto moved = std::make_shared<Node>(*value);
        moved->span = {entry.colonEnd, entry.colonEnd};
        value = std::move(moved);
      }
      entry.value = value;
      if (!indentUnit_ && !flow && value->style == Style::blockMap && !value->entries.empty() &&
          value->entries.front().keyIndent > entry.keyIndent) {
        indentUnit_ = static_cast<int>(value->entries.front().keyIndent - entry.keyIndent);
      }
      if (flow) {
        entry.lines = {entry.keyLine, entry.keyLine};
      } else {
        const SourceSpan& span = value->span;
        const std::size_t lastPosition = span.end > span.start ? span.end - 1 : span.start;
        const std::size_t from = std::max(map_.lineOf(lastPosition), entry.keyLine);
        entry.lines = {entry.keyLine, walk(from, static_cast<std::ptrdiff_t>(entry.keyIndent))};
        entry.leadingComments = leadingComments(entry.keyLine, entry.keyIndent);
      }
      values.push_back(YAMLEntry{entry.key, value->value});
      node->entries.push_back(std::move(entry));
    }
    node->value = std::move(values);
    if (flow) {
      std::size_t from = start + 1;
      if (!node->entries.empty()) {
        const Entry& last = node->entries.back();
        from = std::max(last.colonEnd, last.value->span.end);
      }
      node->span = {start, closingEnd(from, U'}')};
      node->isMultilineFlow = containsLineFeed(node->span);
    } else if (node->entries.empty()) {
      node->span = {start, start};
    } else {
      node->span = {start, map_.lineEnd(node->entries.back().lines.last)};
    }
    return node;
  }

  std::shared_ptr<const Node> buildSequence(const YAMLReaderNode& reader, std::size_t start,
                                            bool prefixed, bool inFlow) {
    auto node = std::make_shared<Node>();
    const bool flow = start < chars_.size() && chars_[start] == U'[';
    node->style = flow ? Style::flowSeq : Style::blockSeq;
    node->inFlow = inFlow;
    node->patchable = !prefixed;
    const std::size_t startLine = map_.lineOf(start);
    const auto column =
        static_cast<std::ptrdiff_t>(start - std::min(start, map_.lineStart(startLine)));
    YAMLValue::List values;
    for (const YAMLReaderNode& item : reader.children) {
      node->items.push_back(build(item, flow, column));
      values.push_back(node->items.back()->value);
    }
    node->value = std::move(values);
    if (flow) {
      const std::size_t from = node->items.empty() ? start + 1 : node->items.back()->span.end;
      node->span = {start, closingEnd(from, U']')};
      node->isMultilineFlow = containsLineFeed(node->span);
      return node;
    }
    std::size_t line = startLine;
    if (!node->items.empty()) {
      const SourceSpan& span = node->items.back()->span;
      line = map_.lineOf(span.end > span.start ? span.end - 1 : span.start);
    }
    const std::size_t last = walk(line, column);
    if (last > line) {
      node->span = {start, map_.lineEnd(last)};
    } else {
      node->span = {start, node->items.empty() ? start : node->items.back()->span.end};
    }
    return node;
  }

  // Just past the first `closer` from `from`, stepping over comments.
  std::size_t closingEnd(std::size_t from, char32_t closer) const {
    for (std::size_t at = from; at < chars_.size(); ++at) {
      if (chars_[at] == U'#') {
        while (at < chars_.size() && chars_[at] != U'\n') {
          ++at;
        }
        continue;
      }
      if (chars_[at] == closer) {
        return at + 1;
      }
    }
    return chars_.size();
  }

  bool containsLineFeed(SourceSpan span) const {
    return std::find(chars_.begin() + static_cast<std::ptrdiff_t>(span.start),
                     chars_.begin() + static_cast<std::ptrdiff_t>(span.end),
                     U'\n') != chars_.begin() + static_cast<std::ptrdiff_t>(span.end);
  }

  // The last line of an entry or block starting on line `from`: deeper lines belong, blank
  // lines between them too, trailing blank lines never.
  std::size_t walk(std::size_t from, std::ptrdiff_t indent) const {
    std::size_t last = from;
    for (std::size_t line = from + 1; line < map_.lineCount(); ++line) {
      if (map_.isBlankLine(line)) {
        continue;
      }
      if (static_cast<std::ptrdiff_t>(map_.lineIndent(line)) <= indent) {
        break;
      }
      last = line;
    }
    return last;
  }

  std::optional<LineRange> leadingComments(std::size_t keyLine, std::size_t keyIndent) const {
    std::size_t first = keyLine;
    while (first > 0 && map_.isCommentLine(first - 1) && map_.lineIndent(first - 1) == keyIndent) {
      --first;
    }
    if (first == keyLine) {
      return std::nullopt;
    }
    return LineRange{first, keyLine - 1};
  }

  YAMLSourceMap& map_;
  const std::u32string& chars_;
  std::optional<int> indentUnit_;
};

}  // namespace

const Entry* Node::entryNamed(std::string_view key) const {
  const auto found =
      std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; });
  return found == entries.end() ? nullptr : &*found;
}

std::variant<YAMLSourceMap, ConfigIssue> YAMLSourceMap::build(std::string_view text) {
  YAMLSourceMap map;
  map.source = SourceText::read(text);
  map.chars = decodeUTF8(map.source.body);
  if (!map.chars.empty()) {
    map.lineStarts.push_back(0);
  }
  for (std::size_t at = 0; at < map.chars.size(); ++at) {
    if (map.chars[at] == U'\n' && at + 1 < map.chars.size()) {
      map.lineStarts.push_back(at + 1);
    }
  }
  auto read = readYAMLDocument(map.source.body, text, "edit");
  if (auto* issue = std::get_if<ConfigIssue>(&read)) {
    return std::move(*issue);
  }
  const auto& root = std::get<std::optional<YAMLReaderNode>>(read);
  if (root) {
    Builder builder(map);
    map.root = builder.build(*root, false, -1);
    map.value = map.root->value;
    map.indentUnit = builder.indentUnit().value_or(2);
  }
  return map;
}

const Entry* YAMLSourceMap::entryAtPath(std::span<const std::string> path) const {
  if (path.empty() || !root) {
    return nullptr;
  }
  const Node* node = root.get();
  for (std::size_t i = 0;; ++i) {
    const Entry* entry = node->entryNamed(path[i]);
    if (entry == nullptr || i + 1 == path.size()) {
      return entry;
    }
    node = entry->value.get();
  }
}

std::size_t YAMLSourceMap::lineStart(std::size_t line) const {
  return line < lineStarts.size() ? lineStarts[line] : chars.size();
}

std::size_t YAMLSourceMap::lineEnd(std::size_t line) const {
  if (line + 1 < lineStarts.size()) {
    return lineStarts[line + 1] - 1;
  }
  return chars.empty() ? 0 : chars.size() - 1;
}

std::size_t YAMLSourceMap::lineOf(std::size_t position) const {
  if (lineStarts.size() < 2) {
    return 0;
  }
  const auto after = std::upper_bound(lineStarts.begin(), lineStarts.end(), position);
  return static_cast<std::size_t>(after - lineStarts.begin()) - 1;
}

std::string YAMLSourceMap::text(std::size_t from, std::size_t to) const {
  from = std::min(from, chars.size());
  to = std::clamp(to, from, chars.size());
  return encodeUTF8(std::u32string_view(chars).substr(from, to - from));
}

bool YAMLSourceMap::isBlankLine(std::size_t line) const {
  const std::size_t end = lineEnd(line);
  for (std::size_t at = lineStart(line); at < end; ++at) {
    if (!isSpaceOrTab(chars[at])) {
      return false;
    }
  }
  return true;
}

bool YAMLSourceMap::isCommentLine(std::size_t line) const {
  const std::size_t at = lineStart(line) + lineIndent(line);
  return at < lineEnd(line) && chars[at] == U'#';
}

std::size_t YAMLSourceMap::lineIndent(std::size_t line) const {
  std::size_t count = 0;
  const std::size_t end = lineEnd(line);
  for (std::size_t at = lineStart(line); at < end && chars[at] == U' '; ++at) {
    ++count;
  }
  return count;
}

std::optional<std::size_t> YAMLSourceMap::commentStart(std::size_t line) const {
  bool afterBlank = true;
  bool sawContent = false;
  char32_t lastContent = 0;
  const std::size_t end = lineEnd(line);
  for (std::size_t at = lineStart(line); at < end; ++at) {
    const char32_t c = chars[at];
    if (c == U'#' && afterBlank) {
      return at;
    }
    const bool opensQuote =
        (c == U'"' || c == U'\'') &&
        (!sawContent || std::u32string_view(U":-[{,?").find(lastContent) != std::u32string::npos);
    if (opensQuote) {
      ++at;
      while (at < end && chars[at] != c) {
        if (c == U'"' && chars[at] == U'\\') {
          ++at;
        } else if (c == U'\'' && chars[at] == U'\'' && at + 1 < end && chars[at + 1] == U'\'') {
          ++at;
        }
        ++at;
      }
    }
    afterBlank = isSpaceOrTab(c) && !opensQuote;
    if (!isSpaceOrTab(c)) {
      sawContent = true;
      lastContent = c;
    }
  }
  return std::nullopt;
}

std::vector<std::string> YAMLSourceMap::comments(LineRange lines) const {
  std::vector<std::string> out;
  for (std::size_t line = lines.first; line <= lines.last && line < lineCount(); ++line) {
    if (const std::optional<std::size_t> start = commentStart(line)) {
      out.emplace_back(trimSpaces(text(*start, lineEnd(line))));
    }
  }
  return out;
}

void YAMLSourceMap::continuationLines(const Node& node, std::set<std::size_t>& into) const {
  if (node.style <= Style::folded && node.span.end > node.span.start) {
    const std::size_t last = lineOf(node.span.end - 1);
    for (std::size_t line = lineOf(node.span.start) + 1; line <= last; ++line) {
      into.insert(line);
    }
  }
  for (const Entry& entry : node.entries) {
    continuationLines(*entry.value, into);
  }
  for (const auto& item : node.items) {
    continuationLines(*item, into);
  }
}

}  // namespace pierwick
