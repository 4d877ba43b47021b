// MarkdownSyntax: the line tests of Markdown block structure that the notes editor and the
// assistant's reply renderer share, so that both agree on what a heading, a thematic break and
// a code fence are. A line is one line of text without its line break. Positions and lengths
// are counted in UTF-16 code units, the unit of the text views that use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pierwick::MarkdownSyntax {

struct Heading {
  int level = 1;                  // the number of "#", 1 to 6
  std::int32_t prefixLength = 0;  // leading spaces, the hashes and the blanks after them
  bool operator==(const Heading&) const = default;
};

// Up to three spaces, one to six "#", then blanks or the end of the line.
std::optional<Heading> heading(std::string_view line);
// Up to three spaces, then three or more of one of "-", "*" or "_", each optionally followed by
// blanks, and nothing else.
bool isThematicBreak(std::string_view line);
// The fence character ('`' or '~') when the line, without blanks at either end, begins with
// three of it.
std::optional<char> fenceOpener(std::string_view line);
// Whether the line, without blanks at either end, is three or more `fence` characters only.
bool isFenceCloser(std::string_view line, char fence);

}  // namespace pierwick::MarkdownSyntax
