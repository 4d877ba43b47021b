#include "core/library/library_text_rules.h"

#include <unordered_set>

#include "core/config/unicode_text.h"

namespace pierwick {
namespace {

constexpr std::size_t storedCharacters = 80;

std::string collapsedWhitespace(std::string_view text) {
  std::string collapsed;
  for (const std::string_view word : whitespaceSeparatedWords(text)) {
    if (!collapsed.empty()) {
      collapsed += ' ';
    }
    collapsed += word;
  }
  return collapsed;
}

std::string_view trimmedSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::optional<std::string> cleanText(const std::optional<std::string>& text) {
  if (!text) {
    return std::nullopt;
  }
  const std::string_view trimmed = trimmedWhitespace(*text);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmedWhitespace(firstGraphemes(trimmed, storedCharacters)));
}

std::vector<std::string> cleanTags(const std::vector<std::string>& tags) {
  std::vector<std::string> cleaned;
  std::unordered_set<std::string> seen;
  for (const std::string& tag : tags) {
    std::string lower = lowercased(trimmedWhitespace(tag));
    if (lower.empty() || !seen.insert(lower).second) {
      continue;
    }
    cleaned.push_back(std::move(lower));
  }
  return cleaned;
}

std::optional<std::string> cleanWorktreeNote(const std::optional<std::string>& note) {
  if (!note) {
    return std::nullopt;
  }
  const std::string collapsed = collapsedWhitespace(*note);
  if (collapsed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmedSpaces(firstGraphemes(collapsed, storedCharacters)));
}

std::optional<std::string> summaryExcerpt(std::string_view text) {
  const std::string collapsed = collapsedWhitespace(text);
  if (collapsed.empty()) {
    return std::nullopt;
  }
  if (graphemeCount(collapsed) <= storedCharacters) {
    return collapsed;
  }
  std::string_view kept = firstGraphemes(collapsed, storedCharacters - 1);
  if (const std::size_t space = kept.rfind(' '); space != std::string_view::npos) {
    kept = kept.substr(0, space);
  }
  return std::string(trimmedWhitespacePunctuationAndSymbols(kept)) + "\u2026";
}

}  // namespace pierwick
