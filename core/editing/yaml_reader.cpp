#include "core/editing/yaml_reader.h"

#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <yaml.h>

#include "core/config/config_node.h"
#include "core/config/yaml_events.h"

namespace pierwick {
namespace {

YAMLScalarStyle styleOf(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return YAMLScalarStyle::singleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return YAMLScalarStyle::doubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return YAMLScalarStyle::literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return YAMLScalarStyle::folded;
    default:
      return YAMLScalarStyle::plain;
  }
}

YAMLReaderNode nodeAt(YAMLReaderNode::Kind kind, const yaml_mark_t& mark) {
  YAMLReaderNode node;
  node.kind = kind;
  node.index = mark.index;
  node.line = mark.line;
  node.column = mark.column;
  return node;
}

struct ReadFailure {
  std::string problem;
};

struct Read {
  std::optional<YAMLReaderNode> root;
  std::optional<YAMLReaderNode> firstAlias;
};

// One pass over the events with an explicit stack, so that a deep text cannot exhaust ours.
std::variant<Read, ReadFailure> readEvents(std::string_view text) {
  // Dropped as the loader drops it: libyaml would count it as a column of the first line and
  // misread the indentation of a document whose first line is a key.
  constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(byteOrderMark)) {
    text.remove_prefix(byteOrderMark.size());
  }
  YAMLParser parser;
  yaml_parser_set_input_string(&parser.raw, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  yaml_parser_set_encoding(&parser.raw, YAML_UTF8_ENCODING);
  Read read;
  std::vector<YAMLReaderNode> open;
  bool sawDocument = false;
  const auto place = [&](YAMLReaderNode node) {
    if (open.empty()) {
      read.root = std::move(node);
    } else {
      open.back().children.push_back(std::move(node));
    }
  };
  for (;;) {
    YAMLEvent event;
    if (!yaml_parser_parse(&parser.raw, &event.raw)) {
      const yaml_parser_t& raw = parser.raw;
      return ReadFailure{raw.error == YAML_MEMORY_ERROR ? "out of memory"
                         : raw.problem != nullptr       ? raw.problem
                                                        : "unknown problem"};
    }
    event.filled = true;
    const yaml_event_t& e = event.raw;
    switch (e.type) {
      case YAML_NO_EVENT:
      case YAML_STREAM_END_EVENT:
        return read;
      case YAML_DOCUMENT_START_EVENT:
        if (sawDocument) {
          return ReadFailure{"but found another document"};
        }
        sawDocument = true;
        break;
      case YAML_ALIAS_EVENT: {
        YAMLReaderNode alias = nodeAt(YAMLReaderNode::Kind::alias, e.start_mark);
        if (!read.firstAlias) {
          read.firstAlias = alias;
        }
        place(std::move(alias));
        break;
      }
      case YAML_SCALAR_EVENT: {
        YAMLReaderNode scalar = nodeAt(YAMLReaderNode::Kind::scalar, e.start_mark);
        scalar.style = styleOf(e.data.scalar.style);
        scalar.text.assign(reinterpret_cast<const char*>(e.data.scalar.value),
                           e.data.scalar.length);
        place(std::move(scalar));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
        open.push_back(nodeAt(YAMLReaderNode::Kind::sequence, e.start_mark));
        break;
      case YAML_MAPPING_START_EVENT:
        open.push_back(nodeAt(YAMLReaderNode::Kind::mapping, e.start_mark));
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        YAMLReaderNode done = std::move(open.back());
        open.pop_back();
        place(std::move(done));
        break;
      }
      default:
        break;
    }
  }
}

ConfigIssue aliasIssue(const YAMLReaderNode& alias, const std::string& file) {
  return ConfigIssue{
      SourceLocation{file, static_cast<int>(alias.line) + 1, static_cast<int>(alias.column) + 1},
      "", "YAML aliases are not supported"};
}

}  // namespace

std::variant<std::optional<YAMLReaderNode>, ConfigIssue> readYAMLDocument(
    std::string_view text, std::string_view checkedText, const std::string& file) {
  std::optional<ConfigIssue> checkIssue;
  if (auto checked = ConfigNode::parse(checkedText, file);
      std::holds_alternative<ConfigIssue>(checked)) {
    checkIssue = std::get<ConfigIssue>(std::move(checked));
  }
  auto events = readEvents(text);
  if (auto* failure = std::get_if<ReadFailure>(&events)) {
    if (checkIssue) {
      return *checkIssue;
    }
    return ConfigIssue{SourceLocation{file, 1, 1}, "",
                       fmt::format("could not parse YAML: {}", failure->problem)};
  }
  Read& read = std::get<Read>(events);
  if (read.firstAlias) {
    const ConfigIssue alias = aliasIssue(*read.firstAlias, file);
    // The first violation in document order wins.
    if (!checkIssue || std::tie(alias.location.line, alias.location.column) <
                           std::tie(checkIssue->location.line, checkIssue->location.column)) {
      return alias;
    }
  }
  if (checkIssue) {
    return *checkIssue;
  }
  return std::move(read.root);
}

std::optional<YAMLReaderNode> readSmallYAMLDocument(std::string_view text) {
  auto events = readEvents(text);
  Read* read = std::get_if<Read>(&events);
  if (read == nullptr || read->firstAlias) {
    return std::nullopt;
  }
  return std::move(read->root);
}

}  // namespace pierwick
