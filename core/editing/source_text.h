// SourceText: what a configuration file looked like around its body. Editing works on a body
// with LF line breaks only that ends in LF; this records the byte-order mark, the line endings
// (per line when the file mixes CR LF and LF) and the final line break, so that the edited body
// goes back with the file's own. A line an edit did not touch keeps its own ending.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pierwick {

struct SourceText {
  std::string body;  // no byte-order mark, CR LF made LF; ends in LF unless empty
  bool usesCRLF = false;
  bool hasBOM = false;
  bool endsWithNewline = true;  // before an LF was added to the body
  // Only for a text with both CR LF and LF lines: each line without its CR, and whether it
  // ended in CR LF (the majority for a last line without a break).
  std::optional<std::vector<std::string>> mixedLines;
  std::optional<std::vector<bool>> mixedCRLF;
  bool majorityCRLF = false;  // ties count as CR LF; false without any CR LF

  static SourceText read(std::string_view text);
  // `body` (LF line breaks only) with this text's byte-order mark, endings and final break. A
  // mixed text's unchanged lines keep their endings; an inserted line takes the ending of a
  // line removed in its place, else the majority's.
  std::string restore(std::string_view newBody) const;

  bool operator==(const SourceText&) const = default;
};

}  // namespace pierwick
