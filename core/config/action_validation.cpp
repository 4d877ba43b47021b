#include "core/config/action_validation.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/config/action_placeholders.h"

namespace pierwick {
namespace {

bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Spaces and tabs only: a line break inside a command is part of it.
std::string_view trimmedHorizontalSpace(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

}  // namespace

bool ActionValidation::hasInvalidNameCharacter(std::string_view name) {
  return !std::all_of(name.begin(), name.end(),
                      [](char c) { return isNameStart(c) || c == '-' || c == '_'; });
}

bool ActionValidation::isValidName(std::string_view name) {
  return !name.empty() && isNameStart(name.front()) && !hasInvalidNameCharacter(name) &&
         std::find(builtInNames.begin(), builtInNames.end(), name) == builtInNames.end();
}

std::vector<std::string> ActionValidation::validate(std::string_view name,
                                                    const std::optional<ActionKind>& kind,
                                                    const std::vector<std::string>& needs,
                                                    const std::set<std::string>& serviceNames,
                                                    bool noServices) {
  std::vector<std::string> problems;
  if (name.empty() || !isNameStart(name.front()) || hasInvalidNameCharacter(name)) {
    problems.push_back(
        fmt::format("invalid action name '{}' (use lowercase letters, digits, '-' "
                    "and '_', starting with a letter or digit)",
                    name));
  } else if (std::find(builtInNames.begin(), builtInNames.end(), name) != builtInNames.end()) {
    problems.push_back(fmt::format("'{}' is a built-in command; choose another action name", name));
  }

  if (noServices && !needs.empty()) {
    problems.emplace_back("'needs' isn't available for a project without services");
  } else if (!noServices) {
    for (const std::string& need : needs) {
      if (!serviceNames.contains(need)) {
        problems.push_back(fmt::format("needs unknown service '{}'", need));
      }
    }
  }

  if (!kind) {
    return problems;
  }
  if (const auto* command = std::get_if<ActionCommand>(&*kind)) {
    if (trimmedHorizontalSpace(command->run).empty()) {
      problems.emplace_back("'run' must not be empty");
    }
    if (const auto problem = ProjectContainment::check(command->cwd)) {
      problems.push_back("cwd " + *problem);
    }
  } else {
    const std::vector<std::string> placeholders =
        checkPlaceholders(std::get<ActionOpen>(*kind).target, serviceNames, noServices);
    problems.insert(problems.end(), placeholders.begin(), placeholders.end());
  }
  return problems;
}

std::vector<std::string> ActionValidation::checkPlaceholders(
    std::string_view target, const std::set<std::string>& serviceNames, bool noServices) {
  if (trimmedHorizontalSpace(target).empty()) {
    return {"'open' must not be empty"};
  }
  std::vector<std::string> problems;
  std::string remainder;
  std::size_t copiedUpTo = 0;
  for (const ActionPlaceholder& placeholder : findActionPlaceholders(target)) {
    remainder.append(target.substr(copiedUpTo, placeholder.begin - copiedUpTo));
    copiedUpTo = placeholder.end;
    if (placeholder.service) {
      if (noServices) {
        problems.push_back(fmt::format("'{{{}:{}}}' isn't available for a project without services",
                                       placeholder.word, *placeholder.service));
      } else if (!serviceNames.contains(std::string(*placeholder.service))) {
        problems.push_back(fmt::format("'{{{}:{}}}' names unknown service '{}'", placeholder.word,
                                       *placeholder.service, *placeholder.service));
      }
    } else if (placeholder.word == "port") {
      problems.emplace_back("'{port}' needs a service: {port:<service>}");
    }
  }
  remainder.append(target.substr(copiedUpTo));
  if (remainder.find_first_of("{}") != std::string::npos) {
    problems.emplace_back(
        "'open' has an unknown placeholder (use {url}, {url:<service>} or {port:<service>})");
  }

  const URLSchemeOutcome scheme = urlScheme(target);
  if (const auto* name = std::get_if<std::string>(&scheme)) {
    if (*name != "http" && *name != "https") {
      problems.push_back(
          fmt::format("'open' URLs must be http:// or https:// (got '{}://')", *name));
    }
  } else if (std::holds_alternative<NotWebAddress>(scheme)) {
    if (const auto problem = ProjectContainment::check(target)) {
      problems.push_back(*problem);
    }
  }
  return problems;
}

ActionValidation::URLSchemeOutcome ActionValidation::urlScheme(std::string_view target) {
  if (target.starts_with("{url")) {
    return PlaceholderAddress{};
  }
  const std::size_t separator = target.find("://");
  if (separator == std::string_view::npos || separator == 0) {
    return NotWebAddress{};
  }
  icu::UnicodeString scheme = unicode(target.substr(0, separator));
  for (int32_t i = 0; i < scheme.length(); i = scheme.moveIndex32(i, 1)) {
    const UChar32 c = scheme.char32At(i);
    const bool letterOrNumber = (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
    if (!letterOrNumber && c != '+' && c != '-' && c != '.') {
      return NotWebAddress{};
    }
  }
  scheme.toLower(icu::Locale::getRoot());
  return utf8(scheme);
}

std::string text(const ContainmentFailure& failure) {
  if (const auto* outside = std::get_if<ContainmentOutside>(&failure)) {
    return outside->path + " resolves outside the project";
  }
  return "Not found";
}

std::optional<std::string> ProjectContainment::check(std::string_view path) {
  if (path.starts_with("/") || path.starts_with("~")) {
    return fmt::format("'{}' must be relative to the project folder", path);
  }
  int depth = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view piece = path.substr(start, end - start);
    if (piece == "..") {
      if (--depth < 0) {
        return fmt::format("'{}' leaves the project folder", path);
      }
    } else if (!piece.empty() && piece != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

std::filesystem::path canonicalPath(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(path, error);
  if (error) {
    real = path.lexically_normal();
  }
  std::string text = real.string();
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::variant<std::filesystem::path, ContainmentFailure> ProjectContainment::resolve(
    std::string_view path, const std::filesystem::path& projectFolder) {
  if (const auto problem = check(path);
      problem && problem->find("must be relative") != std::string::npos) {
    return ContainmentOutside{std::string(path)};
  }
  const std::filesystem::path folder = canonicalPath(projectFolder);
  const std::filesystem::path candidate = (folder / std::string(path)).lexically_normal();
  std::error_code error;
  if (!std::filesystem::exists(candidate, error) || error) {
    return ContainmentNotFound{std::string(path)};
  }
  const std::filesystem::path real = canonicalPath(candidate);
  const std::string folderText = folder.string();
  const std::string realText = real.string();
  if (realText == folderText) {
    return real;
  }
  const std::string prefix = folderText.ends_with("/") ? folderText : folderText + "/";
  if (realText.starts_with(prefix)) {
    return real;
  }
  return ContainmentOutside{std::string(path)};
}

}  // namespace pierwick
