// libFuzzer target of the ANSI parser: service output is outside input. Feeds the data whole and
// again cut where its first bytes say, and checks what every emitted line promises: the spans'
// texts join to the line's text, no span is empty, two neighbouring spans never share a style,
// both feedings agree, and no line holds more bytes than the limit allows once decoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/logs/ansi_parser.h"

namespace {

using pierwick::ANSIParser;
using pierwick::ParsedLine;
using pierwick::ParsedLines;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void checkLine(const ParsedLine& line, std::int64_t maxLineBytes) {
  std::string joined;
  for (std::size_t index = 0; index < line.spans.size(); ++index) {
    require(!line.spans[index].text.empty());
    if (index > 0) {
      require(!(line.spans[index].style == line.spans[index - 1].style));
    }
    joined += line.spans[index].text;
  }
  require(joined == line.text);
  // Each raw byte decodes to at most the three bytes of U+FFFD.
  require(static_cast<std::int64_t>(line.text.size()) <= 3 * maxLineBytes);
}

std::vector<ParsedLine> parse(std::string_view data, std::int64_t maxLineBytes, std::size_t chunk) {
  ANSIParser parser(maxLineBytes);
  std::vector<ParsedLine> lines;
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    ParsedLines parsed;
    parser.feed(data.substr(at, chunk), parsed);
    for (ParsedLine& line : parsed.materialised()) {
      lines.push_back(std::move(line));
    }
    require(parser.hasPartialLine() == (parser.lineByteCount() > 0));
    require(parser.lineByteCount() <= parser.maxLineBytes());
  }
  ParsedLines last;
  if (parser.finish(last)) {
    lines.push_back(last.materialised().front());
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::int64_t maxLineBytes = 1 + bytes[0] % 64;
  const std::size_t chunk = 1 + bytes[1] % 17;
  const std::string_view data(reinterpret_cast<const char*>(bytes + 2), size - 2);
  const std::vector<ParsedLine> whole = parse(data, maxLineBytes, data.size() + 1);
  for (const ParsedLine& line : whole) {
    checkLine(line, maxLineBytes);
  }
  require(parse(data, maxLineBytes, chunk) == whole);
  return 0;
}
