// The styled text of service and action output: colours, text styles, spans, the lines the ANSI
// parser emits (ParsedLine) and the numbered lines a log buffer keeps and engine events carry
// (StyledLine). Only what a log view can show survives parsing: colours and five attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/identifiers.h"
#include "core/base/json_fwd.h"

namespace pierwick {

struct ANSIColor {
  struct Default {  // the view's own colour
    bool operator==(const Default&) const = default;
  };
  struct Indexed {  // 0–7 standard, 8–15 bright, 16–255 the extended palette
    std::uint8_t index;
    bool operator==(const Indexed&) const = default;
  };
  struct RGB {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
    bool operator==(const RGB&) const = default;
  };

  std::variant<Default, Indexed, RGB> value;

  bool operator==(const ANSIColor&) const = default;
};

struct TextStyle {
  ANSIColor fg;
  ANSIColor bg;
  bool bold = false;
  bool dim = false;
  bool italic = false;
  bool underline = false;
  bool inverse = false;

  // Default colours, no attribute: the parser's first style and that of the program's own lines.
  static TextStyle plain() { return {}; }
  bool operator==(const TextStyle&) const = default;
};

struct StyledSpan {
  std::string text;
  TextStyle style;

  bool operator==(const StyledSpan&) const = default;
};

// One style over the next `length` bytes of a line's text: a span without a text of its own.
struct StyleRun {
  TextStyle style;
  std::size_t length = 0;

  bool operator==(const StyleRun&) const = default;
};

// One line as the parser emits it; it has no JSON form.
struct ParsedLine {
  std::vector<StyledSpan> spans;
  bool isContinuation = false;  // continues the previous line, which was cut at the byte limit
  std::string text;             // the spans' texts joined

  bool operator==(const ParsedLine&) const = default;
};

struct StyledLine {
  enum class Kind {
    output,    // the process's own output
    pierwick,  // a line the program wrote itself, beginning "▸ "
  };

  std::int64_t lineSeq = 0;  // consecutive per log buffer, the first line is 1
  RunID runID;
  Date timestamp;
  Kind kind = Kind::output;
  bool isContinuation = false;
  std::vector<StyledSpan> spans;

  std::string text() const;
  bool operator==(const StyledLine&) const = default;
};

// `bytes` as UTF-8, each maximal invalid subsequence replaced by one U+FFFD, so that a character
// cut at a line limit shows as one replacement mark.
std::string decodeUTF8Lossy(std::string_view bytes);

void to_json(json& value, const ANSIColor& color);
void from_json(const json& value, ANSIColor& color);
void to_json(json& value, const TextStyle& style);
void from_json(const json& value, TextStyle& style);
void to_json(json& value, const StyledSpan& span);
void from_json(const json& value, StyledSpan& span);
void to_json(json& value, const StyledLine::Kind& kind);
void from_json(const json& value, StyledLine::Kind& kind);
void to_json(json& value, const StyledLine& line);
void from_json(const json& value, StyledLine& line);

}  // namespace pierwick
