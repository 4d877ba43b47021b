// Comparisons of configuration keys and names as Unicode text, through ICU: canonically
// equivalent texts are equal, characters are grapheme clusters, and blank means made of Unicode
// space separators and tabs (line breaks are not blank).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pierwick {

bool canonicallyEqual(std::string_view a, std::string_view b);
// The text in canonical composed form (NFC): equal for exactly the canonically equivalent texts,
// so it can key a hash set.
std::string canonicalForm(std::string_view text);

// Levenshtein distance over grapheme clusters, clusters equal when canonically equivalent; no
// transpositions, so two swapped letters count 2.
std::size_t editDistance(std::string_view a, std::string_view b);

// True when every character is a space separator (Unicode category Zs) or a tab.
bool isBlank(std::string_view text);

// The text without leading and trailing space separators and tabs.
std::string_view trimmedBlanks(std::string_view text);

// Writes the full Unicode lower case of `text` into `buffer` without allocating and returns its
// length. The root locale's mapping, so the result never depends on the user's language. Nothing
// when `text` is not valid UTF-8 or its lower case does not fit.
std::optional<std::size_t> lowercasedInto(std::string_view text, std::span<char> buffer);

// Characters counted and cut as grapheme clusters (what a reader sees as one character).
std::size_t graphemeCount(std::string_view text);
// The text's first `count` grapheme clusters (all of it when it has fewer).
std::string_view firstGraphemes(std::string_view text, std::size_t count);

// The full Unicode lower case in the root locale (a letter may become several).
std::string lowercased(std::string_view text);

// White space here is Unicode's White_Space property: spaces, tabs and line breaks alike.
std::string_view trimmedWhitespace(std::string_view text);
// Also trims the Unicode punctuation (P*) and symbol (S*) categories at both ends.
std::string_view trimmedWhitespacePunctuationAndSymbols(std::string_view text);
// The pieces between runs of white space, none of them empty.
std::vector<std::string_view> whitespaceSeparatedWords(std::string_view text);

}  // namespace pierwick
