#include "core/editing/yaml_patcher.h"

#include <algorithm>

#include "core/base/text_trim.h"
#include "core/editing/unicode_scalars.h"
#include "core/editing/yaml_rendering.h"
#include "core/editing/yaml_scalar_quoting.h"

namespace pierwick {
namespace {

using Style = YAMLSourceMap::Style;

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

std::size_t lastPosition(const SourceSpan& span) {
  return span.end > span.start ? span.end - 1 : span.start;
}

bool isBlockCollection(Style style) { return style == Style::blockMap || style == Style::blockSeq; }

// What single quotes cannot carry: line breaks and anything a reader refuses raw.
bool fitsSingleQuotes(std::string_view text) {
  const std::u32string scalars = decodeUTF8(text);
  return std::none_of(scalars.begin(), scalars.end(), [](char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 || c == 0xFEFF ||
           c == 0xFFFE || c == 0xFFFF;
  });
}

std::string quotedKey(const std::string& key) { return "'" + key + "'"; }

// Blank lines alone stand between every two neighbouring entries.
bool separatedByBlankLines(const YAMLSourceMap& map, const YAMLSourceMap::Node& node) {
  if (node.entries.size() < 2) {
    return false;
  }
  for (std::size_t i = 0; i + 1 < node.entries.size(); ++i) {
    const auto& later = node.entries[i + 1];
    const std::size_t from = node.entries[i].lines.last + 1;
    const std::size_t to = later.leadingComments ? later.leadingComments->first : later.keyLine;
    if (from >= to) {
      return false;
    }
    for (std::size_t line = from; line < to; ++line) {
      if (!map.isBlankLine(line)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

YAMLPatcher::YAMLPatcher(std::string body, std::vector<std::string> headerComments)
    : body_(std::move(body)), headerComments_(std::move(headerComments)) {}

std::string YAMLPatcher::scalarText(const YAMLValue& value, Style style) {
  const YAMLScalar* scalar = value.scalar();
  if (scalar == nullptr || scalar->isNull) {
    return YAMLRendering::inlineText(value);
  }
  if (style == Style::singleQuoted && fitsSingleQuotes(scalar->text)) {
    std::string out = "'";
    for (const char c : scalar->text) {
      out += c == '\'' ? "''" : std::string(1, c);
    }
    return out + "'";
  }
  if (style == Style::doubleQuoted) {
    return YAMLEmitter::doubleQuoted(scalar->text);
  }
  return YAMLRendering::inlineText(value);
}

void YAMLPatcher::replace(const YAMLSourceMap& map, std::size_t from, std::size_t to,
                          std::string_view with) {
  body_ = map.text(0, from) + std::string(with) + map.text(to, map.chars.size());
}

void YAMLPatcher::replaceLines(const YAMLSourceMap& map, std::size_t first, std::size_t last,
                               std::string_view with) {
  replace(map, map.lineStart(first), map.lineStart(last + 1), with);
}

void YAMLPatcher::recordComments(const YAMLSourceMap& map, std::size_t first, std::size_t last) {
  if (last < first) {
    return;
  }
  for (std::string& comment : map.comments(LineRange{first, last})) {
    removedComments_.push_back(std::move(comment));
  }
}

void YAMLPatcher::set(const YAMLSourceMap& map, std::span<const std::string> path,
                      const YAMLValue& value) {
  if (path.empty()) {
    throw PatchRefusal("the whole document was replaced");
  }
  if (const Entry* entry = map.entryAtPath(path)) {
    replaceValue(map, *entry, value);
    return;
  }
  const auto storedUnder = [&](std::size_t i) {
    return i + 1 == path.size() ? value : YAMLValue::emptyMap().setting(path.subspan(i + 1), value);
  };
  for (std::size_t i = path.size() - 1; i >= 1; --i) {
    const Entry* ancestor = map.entryAtPath(path.first(i));
    if (ancestor == nullptr) {
      continue;
    }
    if (ancestor->value->value.map() != nullptr) {
      insertEntry(map, path[i], storedUnder(i), *ancestor->value);
    } else {
      replaceValue(map, *ancestor, YAMLValue::emptyMap().setting(path.subspan(i), value));
    }
    return;
  }
  if (map.root) {
    insertEntry(map, path[0], storedUnder(0), *map.root);
  } else {
    startDocument(map, path[0], storedUnder(0));
  }
}

void YAMLPatcher::replaceValue(const YAMLSourceMap& map, const Entry& entry,
                               const YAMLValue& value) {
  const Node& node = *entry.value;
  if (!node.patchable) {
    throw PatchRefusal(quotedKey(entry.key) + " has a value Pierwick can't edit in place");
  }
  const bool fits = YAMLRendering::fitsInline(value);
  if (node.inFlow || (!isBlockCollection(node.style) && fits)) {
    if (node.isMultilineFlow) {
      throw PatchRefusal(quotedKey(entry.key) + " is a flow collection spanning several lines");
    }
    if (node.style == Style::literal || node.style == Style::folded) {
      recordComments(map, map.lineOf(node.span.start) + 1, map.lineOf(lastPosition(node.span)));
    }
    std::string written = scalarText(value, node.style);
    if (node.span.start == entry.colonEnd) {
      written = " " + written;
    }
    replace(map, node.span.start, node.span.end, written);
    return;
  }

  const std::size_t keyLine = entry.keyLine;
  const std::size_t lastLine = entry.lines.last;
  std::size_t childIndent = entry.keyIndent + static_cast<std::size_t>(map.indentUnit);
  if (node.style == Style::blockSeq) {
    const std::size_t column = node.span.start - map.lineStart(map.lineOf(node.span.start));
    // An empty list has no block lines; it goes on the key line below.
    const YAMLValue::List* items = value.list();
    if (items != nullptr && !items->empty()) {
      const std::size_t startLine = map.lineOf(node.span.start);
      const std::size_t first = startLine == keyLine ? keyLine + 1 : startLine;
      recordComments(map, first, lastLine);
      replaceLines(
          map, first, lastLine,
          joinedLines(YAMLRendering::blockLines(value, static_cast<int>(column), map.indentUnit)));
      return;
    }
    childIndent = column;
  } else if (node.style == Style::blockMap && !node.entries.empty()) {
    childIndent = node.entries.front().keyIndent;
  }

  const std::string head = map.text(map.lineStart(keyLine), entry.colonEnd);
  if (fits) {
    if (lastLine == keyLine) {
      throw PatchRefusal("unexpected layout for " + quotedKey(entry.key));
    }
    recordComments(map, keyLine + 1, lastLine);
    const std::string rest(trimSpaces(map.text(entry.colonEnd, map.lineEnd(keyLine))));
    std::string line = head + " " + YAMLRendering::inlineText(value);
    if (rest.starts_with('#')) {
      line += "  " + rest;
    }
    replaceLines(map, keyLine, lastLine, line + "\n");
    return;
  }
  const std::string block =
      joinedLines(YAMLRendering::blockLines(value, static_cast<int>(childIndent), map.indentUnit));
  if (isBlockCollection(node.style)) {
    recordComments(map, keyLine + 1, lastLine);
    replaceLines(map, keyLine + 1, lastLine, block);
    return;
  }
  if (map.lineOf(lastPosition(node.span)) != keyLine) {
    throw PatchRefusal(quotedKey(entry.key) + " spans several lines");
  }
  const std::string after = map.text(node.span.end, map.lineEnd(keyLine));
  std::string replacement = head;
  if (!trimSpaces(after).empty()) {
    replacement += after;
  }
  replacement += "\n";
  replacement += map.text(map.lineStart(keyLine + 1), map.lineStart(lastLine + 1));
  replacement += block;
  replaceLines(map, keyLine, lastLine, replacement);
}

void YAMLPatcher::insertEntry(const YAMLSourceMap& map, const std::string& key,
                              const YAMLValue& value, const Node& mapNode) {
  if (!mapNode.patchable) {
    throw PatchRefusal("a mapping Pierwick can't edit in place");
  }
  const bool fits = YAMLRendering::fitsInline(value);
  if (mapNode.style == Style::blockMap) {
    if (mapNode.entries.empty()) {
      throw PatchRefusal("an unexpected mapping layout");
    }
    const Entry& last = mapNode.entries.back();
    std::vector<std::string> lines;
    if (separatedByBlankLines(map, mapNode)) {
      lines.emplace_back();
    }
    const std::string head = std::string(last.keyIndent, ' ') + YAMLRendering::keyText(key) + ":";
    if (fits) {
      lines.push_back(head + " " + YAMLRendering::inlineText(value));
    } else {
      lines.push_back(head);
      for (std::string& line : YAMLRendering::blockLines(
               value, static_cast<int>(last.keyIndent) + map.indentUnit, map.indentUnit)) {
        lines.push_back(std::move(line));
      }
    }
    const std::size_t at = map.lineStart(last.lines.last + 1);
    replace(map, at, at, joinedLines(lines));
    return;
  }
  if (mapNode.style != Style::flowMap) {
    throw PatchRefusal("an unexpected mapping layout");
  }
  if (mapNode.isMultilineFlow) {
    throw PatchRefusal("a flow mapping spans several lines");
  }
  const std::string written = YAMLRendering::keyText(key) + ": " + YAMLRendering::inlineText(value);
  if (mapNode.entries.empty()) {
    replace(map, mapNode.span.start, mapNode.span.end, "{ " + written + " }");
    return;
  }
  const Entry& last = mapNode.entries.back();
  const std::size_t at = std::max(last.colonEnd, last.value->span.end);
  replace(map, at, at, ", " + written);
}

void YAMLPatcher::startDocument(const YAMLSourceMap& map, const std::string& key,
                                const YAMLValue& value) {
  std::vector<std::string> lines;
  for (const std::string& comment : headerComments_) {
    lines.push_back("# " + comment);
  }
  const std::string head = YAMLRendering::keyText(key) + ":";
  if (YAMLRendering::fitsInline(value)) {
    lines.push_back(head + " " + YAMLRendering::inlineText(value));
  } else {
    lines.push_back(head);
    for (std::string& line : YAMLRendering::blockLines(value, map.indentUnit, map.indentUnit)) {
      lines.push_back(std::move(line));
    }
  }
  body_ += joinedLines(lines);
}

void YAMLPatcher::remove(const YAMLSourceMap& map, std::span<const std::string> path) {
  if (map.entryAtPath(path) == nullptr) {
    return;
  }
  const Node* holder = map.root.get();
  if (path.size() > 1) {
    const Entry* parent = map.entryAtPath(path.first(path.size() - 1));
    if (parent == nullptr) {
      return;
    }
    if (parent->value->entries.size() == 1) {
      remove(map, path.first(path.size() - 1));
      return;
    }
    holder = parent->value.get();
  }
  if (holder == nullptr) {
    return;
  }
  if (!holder->patchable) {
    throw PatchRefusal("a mapping Pierwick can't edit in place");
  }
  const std::string& key = path.back();
  const auto& entries = holder->entries;
  const auto found =
      std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; });
  if (holder->style == Style::blockMap) {
    if (found == entries.end()) {
      throw PatchRefusal("an unexpected mapping layout");
    }
    const bool isFirst = found == entries.begin();
    const bool isLast = found + 1 == entries.end();
    std::size_t first = found->leadingComments ? found->leadingComments->first : found->keyLine;
    std::size_t last = found->lines.last;
    const bool blankFollowed = last + 1 < map.lineCount() && map.isBlankLine(last + 1);
    const bool blankPreceded = first > 0 && map.isBlankLine(first - 1);
    if (!isLast && blankFollowed) {
      if (blankPreceded || isFirst) {
        ++last;
      }
    } else if (isLast && blankPreceded) {
      --first;
    }
    recordComments(map, first, last);
    replaceLines(map, first, last, "");
    return;
  }
  if (holder->style != Style::flowMap) {
    throw PatchRefusal("an unexpected mapping layout");
  }
  if (holder->isMultilineFlow) {
    throw PatchRefusal("a flow mapping spans several lines");
  }
  if (found == entries.end()) {
    return;
  }
  if (entries.size() == 1) {
    replace(map, holder->span.start, holder->span.end, "{}");
  } else if (found + 1 != entries.end()) {
    replace(map, found->keySpan.start, (found + 1)->keySpan.start, "");
  } else {
    const Entry& previous = *(found - 1);
    replace(map, std::max(previous.colonEnd, previous.value->span.end),
            std::max(found->value->span.end, found->colonEnd), "");
  }
}

void YAMLPatcher::rename(const YAMLSourceMap& map, std::span<const std::string> path,
                         const std::string& newKey) {
  if (const Entry* entry = map.entryAtPath(path)) {
    replace(map, entry->keySpan.start, entry->keySpan.end, YAMLRendering::keyText(newKey));
  }
}

void YAMLPatcher::reorder(const YAMLSourceMap& map, std::span<const std::string> path,
                          std::span<const std::string> keys) {
  const Node* node = map.root.get();
  if (!path.empty()) {
    const Entry* entry = map.entryAtPath(path);
    node = entry == nullptr ? nullptr : entry->value.get();
  }
  if (node == nullptr) {
    return;
  }
  const YAMLValue reordered = node->value.reordering({}, keys);
  if (reordered == node->value) {
    return;
  }
  if (node->style == Style::flowMap) {
    if (node->isMultilineFlow) {
      throw PatchRefusal("a flow mapping spans several lines");
    }
    replace(map, node->span.start, node->span.end, YAMLRendering::inlineText(reordered));
    return;
  }
  if (node->style != Style::blockMap || !node->patchable) {
    throw PatchRefusal("an unexpected mapping layout");
  }
  // Entries move with their leading comments and every line they own; the lines between
  // entries (blank lines, stray comments) stay where they were, by position.
  const auto& entries = node->entries;
  std::vector<std::size_t> firstLines;
  for (const Entry& entry : entries) {
    firstLines.push_back(entry.leadingComments ? entry.leadingComments->first : entry.keyLine);
  }
  std::vector<std::string> gaps;
  for (std::size_t k = 0; k + 1 < entries.size(); ++k) {
    gaps.push_back(
        map.text(map.lineStart(entries[k].lines.last + 1), map.lineStart(firstLines[k + 1])));
  }
  std::string replacement;
  const YAMLValue::Map& order = *reordered.map();
  for (std::size_t p = 0; p < order.size(); ++p) {
    const auto block = std::find_if(entries.begin(), entries.end(),
                                    [&](const Entry& e) { return e.key == order[p].key; });
    const auto index = static_cast<std::size_t>(block - entries.begin());
    replacement += map.text(map.lineStart(firstLines[index]), map.lineStart(block->lines.last + 1));
    if (p < gaps.size()) {
      replacement += gaps[p];
    }
  }
  replace(map, map.lineStart(firstLines.front()), map.lineStart(entries.back().lines.last + 1),
          replacement);
}

}  // namespace pierwick
