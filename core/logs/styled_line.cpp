#include "core/logs/styled_line.h"

#include "core/base/json.h"

namespace pierwick {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

bool isContinuationByte(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// The length of the valid sequence that starts at `at`, or 0 when none does; in that case
// `invalidLength` is the length of the maximal subpart to replace.
std::size_t validSequenceLength(std::string_view bytes, std::size_t at,
                                std::size_t& invalidLength) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t length = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) {
      secondLow = 0xA0;  // no overlong forms
    } else if (lead == 0xED) {
      secondHigh = 0x9F;  // no surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) {
      secondLow = 0x90;
    } else if (lead == 0xF4) {
      secondHigh = 0x8F;  // nothing above U+10FFFF
    }
  } else {
    invalidLength = 1;
    return 0;
  }
  for (std::size_t offset = 1; offset < length; ++offset) {
    if (at + offset >= bytes.size()) {
      invalidLength = offset;
      return 0;
    }
    const auto byte = static_cast<unsigned char>(bytes[at + offset]);
    const bool fits =
        offset == 1 ? byte >= secondLow && byte <= secondHigh : isContinuationByte(byte);
    if (!fits) {
      invalidLength = offset;
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string decodeUTF8Lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Runs of ASCII, the common case, are copied whole.
    std::size_t asciiEnd = at;
    while (asciiEnd < bytes.size() && static_cast<unsigned char>(bytes[asciiEnd]) < 0x80) {
      ++asciiEnd;
    }
    text.append(bytes.substr(at, asciiEnd - at));
    at = asciiEnd;
    if (at == bytes.size()) {
      break;
    }
    std::size_t invalidLength = 0;
    const std::size_t length = validSequenceLength(bytes, at, invalidLength);
    if (length > 0) {
      text.append(bytes.substr(at, length));
      at += length;
    } else {
      text.append(replacementCharacter);
      at += invalidLength;
    }
  }
  return text;
}

std::string StyledLine::text() const {
  std::string joined;
  for (const StyledSpan& span : spans) {
    joined += span.text;
  }
  return joined;
}

void to_json(json& value, const ANSIColor& color) {
  std::visit(
      [&value](const auto& which) {
        using Case = std::decay_t<decltype(which)>;
        if constexpr (std::is_same_v<Case, ANSIColor::Default>) {
          value = encodeCase("default");
        } else if constexpr (std::is_same_v<Case, ANSIColor::Indexed>) {
          value = encodeCase("indexed", {{"_0", which.index}});
        } else {
          value = encodeCase("rgb", {{"_0", which.red}, {"_1", which.green}, {"_2", which.blue}});
        }
      },
      color.value);
}

// A colour component: nlohmann would wrap 300 round to 44 without a word.
std::uint8_t componentOf(const json& payload, std::string_view key) {
  const auto number = getRequired<std::int64_t>(payload, key);
  if (number < 0 || number > 255) {
    throw DecodeError("colour value " + std::to_string(number) + " is outside 0–255");
  }
  return static_cast<std::uint8_t>(number);
}

void from_json(const json& value, ANSIColor& color) {
  const auto [name, payload] = decodeCase(value, {"default", "indexed", "rgb"});
  if (name == "default") {
    color.value = ANSIColor::Default{};
  } else if (name == "indexed") {
    color.value = ANSIColor::Indexed{componentOf(payload, "_0")};
  } else {
    color.value = ANSIColor::RGB{componentOf(payload, "_0"), componentOf(payload, "_1"),
                                 componentOf(payload, "_2")};
  }
}

void to_json(json& value, const TextStyle& style) {
  value = {{"fg", style.fg},          {"bg", style.bg},         {"bold", style.bold},
           {"dim", style.dim},        {"italic", style.italic}, {"underline", style.underline},
           {"inverse", style.inverse}};
}

void from_json(const json& value, TextStyle& style) {
  style.fg = getRequired<ANSIColor>(value, "fg");
  style.bg = getRequired<ANSIColor>(value, "bg");
  style.bold = getRequired<bool>(value, "bold");
  style.dim = getRequired<bool>(value, "dim");
  style.italic = getRequired<bool>(value, "italic");
  style.underline = getRequired<bool>(value, "underline");
  style.inverse = getRequired<bool>(value, "inverse");
}

void to_json(json& value, const StyledSpan& span) {
  value = {{"text", span.text}, {"style", span.style}};
}

void from_json(const json& value, StyledSpan& span) {
  span.text = getRequired<std::string>(value, "text");
  span.style = getRequired<TextStyle>(value, "style");
}

void to_json(json& value, const StyledLine::Kind& kind) {
  value = kind == StyledLine::Kind::output ? "output" : "pierwick";
}

void from_json(const json& value, StyledLine::Kind& kind) {
  const std::string text = value.get<std::string>();
  if (text == "output") {
    kind = StyledLine::Kind::output;
  } else if (text == "pierwick") {
    kind = StyledLine::Kind::pierwick;
  } else {
    throw DecodeError("unknown log line kind \"" + text + "\"");
  }
}

void to_json(json& value, const StyledLine& line) {
  value = {{"lineSeq", line.lineSeq},
           {"runID", line.runID},
           {"timestamp", line.timestamp},
           {"kind", line.kind},
           {"isContinuation", line.isContinuation},
           {"spans", line.spans}};
}

void from_json(const json& value, StyledLine& line) {
  line.lineSeq = getRequired<std::int64_t>(value, "lineSeq");
  line.runID = getRequired<RunID>(value, "runID");
  line.timestamp = getRequired<Date>(value, "timestamp");
  line.kind = getRequired<StyledLine::Kind>(value, "kind");
  line.isContinuation = getRequired<bool>(value, "isContinuation");
  line.spans = getRequired<std::vector<StyledSpan>>(value, "spans");
}

}  // namespace pierwick
