// The text rules of library entries: what a summary, a tag list and a worktree note become when
// they are stored, and the one-line summary made from a free text. Characters are grapheme
// clusters; white space includes line breaks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pierwick {

// Trimmed and cut to 80 characters (trimmed again); inner line breaks stay. Nothing for blank.
std::optional<std::string> cleanText(const std::optional<std::string>& text);
// Each tag trimmed and lower-cased; empty ones and repeats dropped, the first occurrence placed.
std::vector<std::string> cleanTags(const std::vector<std::string>& tags);
// One line: white-space runs become one space, cut to 80 characters. Nothing for blank.
std::optional<std::string> cleanWorktreeNote(const std::optional<std::string>& note);
// The collapsed text when it fits in 80 characters; else cut at the last space within 79,
// trimmed of white space, punctuation and symbols, followed by "…". Nothing for blank.
std::optional<std::string> summaryExcerpt(std::string_view text);

}  // namespace pierwick
