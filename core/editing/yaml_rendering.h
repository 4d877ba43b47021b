// YAML text of a YAMLValue: whole documents for rewrites, and the pieces the in-place patcher
// puts into a file (a scalar, a value after its key, the block lines of a new map or list).
// Every scalar is plain only where that reads back the same, else double-quoted; block maps
// indent by a given unit, lists of scalars stay on the key's line, a map in a list starts after
// its dash.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/editing/yaml_value.h"

namespace pierwick::YAMLRendering {

// A whole document: "# " and each header comment (a lone "#" for an empty one), then the value;
// each line ends with LF. An empty map with no header is the empty text.
std::string document(const YAMLValue& value, const std::vector<std::string>& headerComments,
                     int indentUnit);
// A document with no header and an indent unit of 2.
std::string text(const YAMLValue& value);
// The value as block lines (without line breaks) whose outermost content starts at `indent`.
std::vector<std::string> blockLines(const YAMLValue& value, int indent, int step);
// The value on one line, in flow form.
std::string inlineText(const YAMLValue& value);
// A key, plain when that is safe (non-ASCII allowed), else double-quoted.
std::string keyText(std::string_view key);
// True for a scalar, an empty map and a list of scalars: the values written on their key's line.
bool fitsInline(const YAMLValue& value);
// The whole text is "-?[1-9][0-9]*|0".
bool isIntegerLiteral(std::string_view text);
// True when the text, written plain after a key and as a flow list item, reads back unchanged.
bool survivesPlain(std::string_view text);

}  // namespace pierwick::YAMLRendering
