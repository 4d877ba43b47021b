#include "core/config/config_node.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <yaml.h>

#include "core/config/unicode_text.h"
#include "core/config/yaml_events.h"

namespace pierwick {
namespace {

constexpr std::string_view stringTag = "tag:yaml.org,2002:str";
constexpr std::string_view plainTag = "?";  // a plain scalar whose type is not yet resolved

// YAML 1.1's implicit types of plain scalars. Only whether a plain key resolves to a string
// matters here: two keys repeat for libyaml's purposes only when their tags agree.
bool resolvesToString(std::string_view text) {
  static const char* const patterns[] = {
      // null
      "~|null|Null|NULL|",
      // bool
      "yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF",
      // int
      "[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
      "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+",
      // float
      "[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9_]+(?:[eE][-+][0-9]+)?"
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)",
      // timestamp
      "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]"
      "|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(?:[Tt]|[ \\t]+)[0-9][0-9]?:[0-9][0-9]:[0-9]"
      "[0-9](?:\\.[0-9]*)?(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?",
  };
  static const std::vector<std::unique_ptr<icu::RegexPattern>> compiled = [] {
    std::vector<std::unique_ptr<icu::RegexPattern>> all;
    for (const char* pattern : patterns) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError error;
      all.emplace_back(
          icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, error, status));
      if (U_FAILURE(status)) {
        all.back().reset();
      }
    }
    return all;
  }();
  const icu::UnicodeString subject = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  for (const auto& pattern : compiled) {
    if (!pattern) {
      continue;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
    if (U_SUCCESS(status) && matcher->matches(status) && U_SUCCESS(status)) {
      return false;
    }
  }
  return true;
}

bool isNullText(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::string_view withoutByteOrderMark(std::string_view text) {
  constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(byteOrderMark)) {
    text.remove_prefix(byteOrderMark.size());
  }
  return text;
}

// The length of the line break at the start of `rest`, counted as libyaml counts them: CR LF,
// CR, LF, and the Unicode next-line, line and paragraph separators; 0 when there is none.
std::size_t lineBreakAt(std::string_view rest) {
  for (const std::string_view lineBreak :
       {"\r\n", "\r", "\n", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    if (rest.starts_with(lineBreak)) {
      return lineBreak.size();
    }
  }
  return 0;
}

// A key as libyaml's own check would see it, for the repeated-keys issue.
struct KeyRecord {
  std::string text;
  std::string tag;
  yaml_mark_t mark;
};

struct Built {
  ConfigNode node;
  std::size_t expandedNodes = 0;
  std::size_t expandedBytes = 0;  // of scalar text, keys included
  std::string tag;                // for scalars: the tag a key of this text carries
  yaml_mark_t mark{};
};

struct Frame {
  bool isMapping = false;
  SourceLocation location;
  yaml_mark_t mark{};
  std::string anchor;
  std::size_t nodesAtStart = 0;
  std::size_t bytesAtStart = 0;
  std::vector<ConfigNode> items;
  std::vector<ConfigEntry> entries;
  std::optional<Built> pendingKey;
  bool pendingKeyUsable = false;
  // Hashed, since a mapping from outside input may hold hundreds of thousands of keys.
  std::vector<KeyRecord> keys;                     // scalar keys, for libyaml's repeated-keys rule
  std::unordered_set<std::string> canonicalTexts;  // for the conversion's rule
};

// Builds the tree from libyaml's events in one pass. Problems of the reader (syntax, repeated
// keys, limits) end the parse at once; a problem that converting the reader's document would
// meet is remembered, first one first, and reported only if the reader finishes cleanly, since
// the reader's own failures come before any conversion.
class Composer {
public:
  // A byte-order mark is dropped before the reader sees it, so columns count from after it.
  Composer(std::string_view text, const std::string& fileName)
      : text_(withoutByteOrderMark(text)), file_(fileName) {}

  std::variant<ConfigNode, ConfigIssue> run() {
    if (text_.size() > ConfigNodeLimits::maxBytes) {
      return issueAt(1, 1, "", "could not parse YAML: document too large (more than 8 MiB)");
    }
    YAMLParser parser;
    yaml_parser_set_input_string(&parser.raw, reinterpret_cast<const unsigned char*>(text_.data()),
                                 text_.size());
    yaml_parser_set_encoding(&parser.raw, YAML_UTF8_ENCODING);

    bool sawDocument = false;
    for (;;) {
      YAMLEvent event;
      if (!yaml_parser_parse(&parser.raw, &event.raw)) {
        return readerFailure(parser.raw);
      }
      event.filled = true;
      const yaml_event_t& e = event.raw;
      switch (e.type) {
        case YAML_STREAM_START_EVENT:
          break;
        case YAML_NO_EVENT:
        case YAML_STREAM_END_EVENT:
          return finish();
        case YAML_DOCUMENT_START_EVENT:
          if (sawDocument) {
            return syntaxError(e.start_mark, "but found another document");
          }
          sawDocument = true;
          break;
        case YAML_DOCUMENT_END_EVENT:
          break;
        case YAML_ALIAS_EVENT: {
          const auto found = anchors_.find(reinterpret_cast<const char*>(e.data.alias.anchor));
          if (found == anchors_.end()) {
            return syntaxError(e.start_mark, "found undefined alias");
          }
          // The anchored node is shared, not copied; its size still counts in full, so that
          // nested aliases cannot hand the decoder an exponential tree. Its text counts too:
          // decoding copies every value, so a few aliases of one long scalar would otherwise
          // cost far more memory than the file's own size.
          nodes_ += found->second.expandedNodes;
          if (nodes_ > ConfigNodeLimits::maxNodes) {
            return tooManyNodes(e.start_mark);
          }
          bytes_ += found->second.expandedBytes;
          aliasBytes_ += found->second.expandedBytes;
          if (aliasBytes_ > ConfigNodeLimits::maxAliasBytes) {
            return issueAt(e.start_mark, "",
                           "could not parse YAML: aliases expand to too much text (more than 8 "
                           "MiB)");
          }
          Built alias = found->second;
          alias.mark = e.start_mark;
          complete(std::move(alias), "");
          break;
        }
        case YAML_SCALAR_EVENT: {
          if (auto issue = countNode(e.start_mark)) {
            return *issue;
          }
          const auto& scalar = e.data.scalar;
          std::string text(reinterpret_cast<const char*>(scalar.value), scalar.length);
          const bool plain = scalar.style == YAML_PLAIN_SCALAR_STYLE;
          // Resolving a plain scalar's type takes regular expressions; only keys that repeat
          // need it, so the tag keeps what resolution needs and is settled later.
          std::string tag;
          if (scalar.tag != nullptr &&
              std::strcmp(reinterpret_cast<const char*>(scalar.tag), "!") != 0) {
            tag = reinterpret_cast<const char*>(scalar.tag);
          } else if (plain) {
            tag = std::string(plainTag);
          } else {
            tag = stringTag;
          }
          const bool isNull = plain && isNullText(text);
          const std::size_t bytes = text.size();
          bytes_ += bytes;
          Built built{ConfigScalar{std::move(text), isNull, locationOf(e.start_mark)}, 1, bytes,
                      std::move(tag), e.start_mark};
          complete(std::move(built), anchorOf(scalar.anchor));
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          if (auto issue = countNode(e.start_mark)) {
            return *issue;
          }
          if (stack_.size() >= static_cast<std::size_t>(ConfigNodeLimits::maxDepth)) {
            return issueAt(
                e.start_mark, "",
                fmt::format(
                    "could not parse YAML: document nested too deeply (more than {} levels)",
                    ConfigNodeLimits::maxDepth));
          }
          Frame frame;
          frame.isMapping = e.type == YAML_MAPPING_START_EVENT;
          frame.location = locationOf(e.start_mark);
          frame.anchor = anchorOf(frame.isMapping ? e.data.mapping_start.anchor
                                                  : e.data.sequence_start.anchor);
          frame.nodesAtStart = nodes_ - 1;
          frame.bytesAtStart = bytes_;
          frame.mark = e.start_mark;
          stack_.push_back(std::move(frame));
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          Frame frame = std::move(stack_.back());
          stack_.pop_back();
          const yaml_mark_t mark = frame.mark;
          if (frame.isMapping) {
            if (auto issue = repeatedKeys(frame)) {
              return *issue;
            }
          }
          const std::size_t expandedNodes = nodes_ - frame.nodesAtStart;
          const std::size_t expandedBytes = bytes_ - frame.bytesAtStart;
          std::optional<ConfigNode> node;
          if (frame.isMapping) {
            node.emplace(ConfigMapping{std::move(frame.entries), frame.location});
          } else {
            node.emplace(ConfigSequence{std::move(frame.items), frame.location});
          }
          complete(Built{std::move(*node), expandedNodes, expandedBytes, "", mark}, frame.anchor);
          break;
        }
      }
    }
  }

private:
  static std::string anchorOf(const yaml_char_t* anchor) {
    return anchor == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(anchor));
  }

  SourceLocation locationOf(const yaml_mark_t& mark) const {
    // libyaml counts from 0; issues count from 1.
    return SourceLocation{file_, static_cast<int>(mark.line) + 1,
                          static_cast<int>(mark.column) + 1};
  }

  ConfigIssue issueAt(int line, int column, std::string path, std::string message) const {
    return ConfigIssue{SourceLocation{file_, line, column}, std::move(path), std::move(message)};
  }
  ConfigIssue issueAt(const yaml_mark_t& mark, std::string path, std::string message) const {
    return ConfigIssue{locationOf(mark), std::move(path), std::move(message)};
  }
  ConfigIssue syntaxError(const yaml_mark_t& mark, std::string_view problem) const {
    return issueAt(mark, "", fmt::format("YAML syntax error: {}", problem));
  }
  ConfigIssue tooManyNodes(const yaml_mark_t& mark) const {
    return issueAt(mark, "",
                   fmt::format("could not parse YAML: document has too many nodes (more than {})",
                               ConfigNodeLimits::maxNodes));
  }

  std::optional<ConfigIssue> countNode(const yaml_mark_t& mark) {
    ++nodes_;
    if (nodes_ > ConfigNodeLimits::maxNodes) {
      return tooManyNodes(mark);
    }
    return std::nullopt;
  }

  ConfigIssue readerFailure(const yaml_parser_t& parser) const {
    const std::string problem = parser.error == YAML_MEMORY_ERROR ? "out of memory"
                                : parser.problem != nullptr       ? parser.problem
                                                                  : "unknown problem";
    if (parser.error == YAML_SCANNER_ERROR || parser.error == YAML_PARSER_ERROR) {
      return syntaxError(parser.problem_mark, problem);
    }
    const std::string message = fmt::format("could not parse YAML: {}", problem);
    if (parser.error == YAML_READER_ERROR) {
      // Bad bytes (a NUL, a control character, broken UTF-8) come with their offset, not a mark.
      return issueAt(markAtOffset(parser.problem_offset), "", message);
    }
    return issueAt(1, 1, "", message);
  }

  // The line and column of the byte at `offset`, counted as the reader counts its marks: columns
  // in characters, not bytes.
  yaml_mark_t markAtOffset(std::size_t offset) const {
    yaml_mark_t mark{};
    std::size_t index = 0;
    const std::size_t end = std::min(offset, text_.size());
    while (index < end) {
      if (const std::size_t lineBreak = lineBreakAt(text_.substr(index))) {
        index += lineBreak;
        ++mark.line;
        mark.column = 0;
        continue;
      }
      // A UTF-8 continuation byte belongs to the character before it.
      if ((static_cast<unsigned char>(text_[index]) & 0xC0) != 0x80) {
        ++mark.column;
      }
      ++index;
    }
    return mark;
  }

  // Places a finished node: as the root, an item, a key or a value.
  void complete(Built built, const std::string& anchor) {
    if (!anchor.empty()) {
      anchors_.insert_or_assign(anchor, built);
    }
    if (stack_.empty()) {
      root_ = std::move(built.node);
      return;
    }
    Frame& top = stack_.back();
    if (!top.isMapping) {
      top.items.push_back(std::move(built.node));
      return;
    }
    if (!top.pendingKey) {
      top.pendingKeyUsable = false;
      if (const ConfigScalar* key = built.node.scalar()) {
        top.keys.push_back(KeyRecord{key->text, built.tag, built.mark});
        if (!top.canonicalTexts.insert(canonicalForm(key->text)).second) {
          remember(
              ConfigIssue{key->location, key->text, fmt::format("duplicate key '{}'", key->text)});
        } else {
          top.pendingKeyUsable = true;
        }
      } else {
        remember(ConfigIssue{built.node.location(), "", "mapping keys must be plain strings"});
      }
      top.pendingKey = std::move(built);
      return;
    }
    if (top.pendingKeyUsable) {
      const ConfigScalar* key = top.pendingKey->node.scalar();
      top.entries.push_back(ConfigEntry{key->text, key->location, std::move(built.node)});
    }
    top.pendingKey.reset();
  }

  void remember(ConfigIssue issue) {
    if (!conversionIssue_) {
      conversionIssue_ = std::move(issue);
    }
  }

  // libyaml lets repeated keys through; a reader that refuses them reports the first
  // occurrence, so look down the text for the repetition written in block style.
  std::optional<ConfigIssue> repeatedKeys(const Frame& frame) const {
    std::unordered_map<std::string_view, std::vector<const KeyRecord*>> byText;
    for (const KeyRecord& key : frame.keys) {
      byText[key.text].push_back(&key);
    }
    std::set<std::string> repeated;
    for (const auto& [text, keys] : byText) {
      if (keys.size() < 2) {
        continue;
      }
      std::set<std::string_view> tags;
      for (const KeyRecord* key : keys) {
        const std::string_view tag = key->tag != plainTag
                                         ? std::string_view(key->tag)
                                         : (resolvesToString(key->text) ? stringTag : plainTag);
        if (!tags.insert(tag).second) {
          repeated.emplace(text);
          break;
        }
      }
    }
    if (repeated.empty()) {
      return std::nullopt;
    }
    const std::string& first = *repeated.begin();
    const KeyRecord& occurrence = *std::find_if(
        frame.keys.begin(), frame.keys.end(), [&](const KeyRecord& k) { return k.text == first; });
    std::string message = "duplicate key ";
    bool firstName = true;
    for (const std::string& key : repeated) {
      message += fmt::format("{}'{}'", firstName ? "" : ", ", key);
      firstName = false;
    }
    SourceLocation location = locationOf(occurrence.mark);
    if (const std::optional<int> line = repetitionLine(first, occurrence.mark)) {
      location.line = *line;
    }
    return ConfigIssue{location, first, message};
  }

  std::optional<int> repetitionLine(const std::string& key, const yaml_mark_t& mark) const {
    const std::string prefix = std::string(mark.column, ' ') + key;
    std::size_t lineStart = 0;
    std::size_t lineNumber = 0;
    bool passedFirst = false;
    while (lineStart <= text_.size()) {
      const std::size_t lineEnd = std::min(text_.find('\n', lineStart), text_.size());
      const std::string_view line = text_.substr(lineStart, lineEnd - lineStart);
      if (lineNumber >= mark.line && line.starts_with(prefix)) {
        std::size_t at = prefix.size();
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
          ++at;
        }
        if (at < line.size() && line[at] == ':') {
          if (passedFirst) {
            return static_cast<int>(lineNumber) + 1;
          }
          passedFirst = true;
        }
      }
      if (lineEnd == text_.size()) {
        break;
      }
      lineStart = lineEnd + 1;
      ++lineNumber;
    }
    return std::nullopt;
  }

  std::variant<ConfigNode, ConfigIssue> finish() {
    if (conversionIssue_) {
      return *conversionIssue_;
    }
    if (!root_) {
      return ConfigNode(ConfigMapping{{}, SourceLocation{file_, 1, 1}});
    }
    return *root_;
  }

  std::string_view text_;
  const std::string& file_;
  std::vector<Frame> stack_;
  std::map<std::string, Built> anchors_;
  std::size_t nodes_ = 0;
  std::size_t bytes_ = 0;       // of scalar text so far, aliases expanded
  std::size_t aliasBytes_ = 0;  // the part of bytes_ that aliases added
  std::optional<ConfigNode> root_;
  std::optional<ConfigIssue> conversionIssue_;
};

}  // namespace

ConfigNode::ConfigNode(ConfigScalar scalar)
    : box_(std::make_shared<const Payload>(std::move(scalar))) {}
ConfigNode::ConfigNode(ConfigSequence sequence)
    : box_(std::make_shared<const Payload>(std::move(sequence))) {}
ConfigNode::ConfigNode(ConfigMapping mapping)
    : box_(std::make_shared<const Payload>(std::move(mapping))) {}

const SourceLocation& ConfigNode::location() const {
  return std::visit([](const auto& payload) -> const SourceLocation& { return payload.location; },
                    *box_);
}

bool ConfigNode::operator==(const ConfigNode& other) const {
  return box_ == other.box_ || *box_ == *other.box_;
}

bool ConfigSequence::operator==(const ConfigSequence& other) const {
  return location == other.location && items == other.items;
}

bool ConfigMapping::operator==(const ConfigMapping& other) const {
  return location == other.location && entries == other.entries;
}

std::variant<ConfigNode, ConfigIssue> ConfigNode::parse(std::string_view text,
                                                        const std::string& fileName) {
  try {
    return Composer(text, fileName).run();
  } catch (const std::bad_alloc&) {
    // The limits keep a tree far below any sane memory limit, but parsing promises an issue,
    // never an exception.
    return ConfigIssue{SourceLocation{fileName, 1, 1}, "", "could not parse YAML: out of memory"};
  }
}

ConfigNode ConfigNode::merge(const ConfigNode& overlay, const ConfigNode& base) {
  const ConfigMapping* over = overlay.mapping();
  const ConfigMapping* under = base.mapping();
  if (over == nullptr || under == nullptr) {
    return overlay;
  }
  std::vector<ConfigEntry> entries = under->entries;
  std::unordered_map<std::string, std::size_t> positions;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    positions.emplace(canonicalForm(entries[i].key), i);
  }
  for (const ConfigEntry& entry : over->entries) {
    const auto [existing, added] = positions.emplace(canonicalForm(entry.key), entries.size());
    if (added) {
      entries.push_back(entry);
    } else {
      entries[existing->second].value = merge(entry.value, entries[existing->second].value);
    }
  }
  return ConfigNode(ConfigMapping{std::move(entries), under->location});
}

}  // namespace pierwick
