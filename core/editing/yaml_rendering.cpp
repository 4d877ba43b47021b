#include "core/editing/yaml_rendering.h"

#include <algorithm>

#include "core/config/unicode_text.h"
#include "core/editing/yaml_reader.h"
#include "core/editing/yaml_scalar_quoting.h"

namespace pierwick::YAMLRendering {
namespace {

std::string pad(int count) { return std::string(static_cast<std::size_t>(count), ' '); }

std::string scalarText(const YAMLScalar& scalar) {
  if (scalar.isNull) {
    return "null";
  }
  if (scalar.preferPlain && (isIntegerLiteral(scalar.text) || survivesPlain(scalar.text))) {
    return scalar.text;
  }
  if (YAMLEmitter::isPlainSafe(scalar.text, true)) {
    return scalar.text;
  }
  return YAMLEmitter::doubleQuoted(scalar.text);
}

// The value of a one-key map "k" read from `text`, or nothing.
std::optional<YAMLValue> valueOfOnlyKey(std::string_view text) {
  const std::optional<YAMLReaderNode> root = readSmallYAMLDocument(text);
  if (!root) {
    return std::nullopt;
  }
  const YAMLValue value = YAMLValue::fromReaderNode(*root);
  const YAMLValue::Map* entries = value.map();
  if (entries == nullptr || entries->size() != 1 || entries->front().key != "k") {
    return std::nullopt;
  }
  return entries->front().value;
}

void appendMapLines(const YAMLValue::Map& entries, int indent, int step,
                    std::vector<std::string>& lines) {
  for (const YAMLEntry& entry : entries) {
    std::string head = pad(indent) + keyText(entry.key) + ":";
    if (fitsInline(entry.value)) {
      lines.push_back(head + " " + inlineText(entry.value));
      continue;
    }
    lines.push_back(std::move(head));
    for (std::string& line : blockLines(entry.value, indent + step, step)) {
      lines.push_back(std::move(line));
    }
  }
}

}  // namespace

bool isIntegerLiteral(std::string_view text) {
  if (text == "0") {
    return true;
  }
  if (text.starts_with('-')) {
    text.remove_prefix(1);
  }
  return !text.empty() && text.front() >= '1' && text.front() <= '9' &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool survivesPlain(std::string_view text) {
  if (text.empty() || text.find('\n') != text.npos || trimmedWhitespace(text) != text) {
    return false;
  }
  const YAMLValue expected = YAMLValue::string(std::string(text));
  const std::optional<YAMLValue> plain = valueOfOnlyKey("k: " + std::string(text));
  if (!plain || !(*plain == expected)) {
    return false;
  }
  const std::optional<YAMLValue> item = valueOfOnlyKey("k: [" + std::string(text) + "]");
  return item && *item == YAMLValue(YAMLValue::List{expected});
}

bool fitsInline(const YAMLValue& value) {
  if (value.scalar() != nullptr) {
    return true;
  }
  if (const YAMLValue::Map* entries = value.map()) {
    return entries->empty();
  }
  const YAMLValue::List& items = *value.list();
  return std::all_of(items.begin(), items.end(),
                     [](const YAMLValue& item) { return item.scalar() != nullptr; });
}

std::string keyText(std::string_view key) {
  return YAMLEmitter::isPlainSafe(key, true) ? std::string(key) : YAMLEmitter::doubleQuoted(key);
}

std::string inlineText(const YAMLValue& value) {
  if (const YAMLScalar* scalar = value.scalar()) {
    return scalarText(*scalar);
  }
  if (const YAMLValue::Map* entries = value.map()) {
    if (entries->empty()) {
      return "{}";
    }
    std::string out = "{ ";
    for (std::size_t i = 0; i < entries->size(); ++i) {
      out += (i == 0 ? "" : ", ") + keyText((*entries)[i].key) + ": " +
             inlineText((*entries)[i].value);
    }
    return out + " }";
  }
  std::string out = "[";
  const YAMLValue::List& items = *value.list();
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i == 0 ? "" : ", ") + inlineText(items[i]);
  }
  return out + "]";
}

std::vector<std::string> blockLines(const YAMLValue& value, int indent, int step) {
  std::vector<std::string> lines;
  if (value.scalar() != nullptr) {
    lines.push_back(pad(indent) + inlineText(value));
  } else if (const YAMLValue::Map* entries = value.map()) {
    appendMapLines(*entries, indent, step, lines);
  } else {
    for (const YAMLValue& item : *value.list()) {
      const YAMLValue::Map* itemEntries = item.map();
      if (itemEntries == nullptr || itemEntries->empty()) {
        lines.push_back(pad(indent) + "- " + inlineText(item));
        continue;
      }
      const std::size_t first = lines.size();
      appendMapLines(*itemEntries, indent + 2, step, lines);
      lines[first] = pad(indent) + "- " + lines[first].substr(static_cast<std::size_t>(indent) + 2);
    }
  }
  return lines;
}

std::string document(const YAMLValue& value, const std::vector<std::string>& headerComments,
                     int indentUnit) {
  std::vector<std::string> lines;
  for (const std::string& comment : headerComments) {
    lines.push_back(comment.empty() ? "#" : "# " + comment);
  }
  if (const YAMLValue::Map* entries = value.map()) {
    appendMapLines(*entries, 0, indentUnit, lines);
  } else {
    lines.push_back(inlineText(value));
  }
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

std::string text(const YAMLValue& value) { return document(value, {}, 2); }

}  // namespace pierwick::YAMLRendering
