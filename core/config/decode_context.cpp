#include "core/config/decode_context.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/config/domain_naming.h"
#include "core/config/unicode_text.h"

namespace pierwick {
namespace {

constexpr std::array<std::string_view, 9> rootKeySet = {
    "version", "name", "description", "env", "env_file", "shell", "services", "domain", "actions"};
constexpr std::array<std::string_view, 14> serviceKeySet = {
    "command", "cwd",     "env",  "env_file",    "shell",         "depends_on", "ports",
    "health",  "restart", "stop", "ready_after", "start_timeout", "primary",    "domain"};
constexpr std::array<std::string_view, 3> domainKeySet = {"name", "port", "preserve_host"};
constexpr std::array<std::string_view, 8> healthKeySet = {
    "http", "tcp", "shell", "expect", "interval", "timeout", "retries", "start_period"};
constexpr std::array<std::string_view, 3> restartKeySet = {"policy", "max_retries", "backoff"};
constexpr std::array<std::string_view, 2> backoffKeySet = {"initial", "max"};
constexpr std::array<std::string_view, 3> stopKeySet = {"command", "signal", "timeout"};
constexpr std::array<std::string_view, 10> actionKeySet = {
    "title", "run", "open", "cwd", "env", "env_file", "shell", "needs", "confirm", "timeout"};

bool isKnown(std::string_view key, KnownKeys known) {
  return std::any_of(known.begin(), known.end(),
                     [&](std::string_view candidate) { return canonicallyEqual(candidate, key); });
}

}  // namespace

void DecodeContext::addIssue(SourceLocation location, std::string path, std::string message) {
  issues.push_back(ConfigIssue{std::move(location), std::move(path), std::move(message)});
}

KnownKeys rootKeys() { return rootKeySet; }
KnownKeys serviceKeys() { return serviceKeySet; }
KnownKeys domainKeys() { return domainKeySet; }
KnownKeys healthKeys() { return healthKeySet; }
KnownKeys restartKeys() { return restartKeySet; }
KnownKeys backoffKeys() { return backoffKeySet; }
KnownKeys stopKeys() { return stopKeySet; }
KnownKeys actionKeys() { return actionKeySet; }

std::string childPath(std::string_view parent, std::string_view key) {
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

bool isExtensionKey(std::string_view key) { return key.starts_with("x-"); }

std::optional<std::vector<ConfigEntry>> decodeMapping(const ConfigNode& node,
                                                      const std::string& path, KnownKeys known,
                                                      DecodeContext& context) {
  const ConfigMapping* mapping = node.mapping();
  if (mapping == nullptr) {
    context.addIssue(node.location(), path,
                     fmt::format("'{}' must be a mapping", path.empty() ? "config" : path));
    return std::nullopt;
  }
  std::vector<ConfigEntry> entries;
  for (const ConfigEntry& entry : mapping->entries) {
    if (isExtensionKey(entry.key)) {
      continue;
    }
    if (isKnown(entry.key, known)) {
      entries.push_back(entry);
      continue;
    }
    std::string message = fmt::format("unknown key '{}'", entry.key);
    if (const std::optional<std::string> suggestion = closestKey(entry.key, known)) {
      message += fmt::format(" (did you mean '{}'?)", *suggestion);
    }
    context.addIssue(entry.keyLocation, childPath(path, entry.key), std::move(message));
  }
  return entries;
}

std::optional<ConfigNode> lookupValue(const std::vector<ConfigEntry>& entries,
                                      std::string_view key) {
  for (const ConfigEntry& entry : entries) {
    if (canonicallyEqual(entry.key, key)) {
      if (entry.value.isNullScalar()) {
        return std::nullopt;
      }
      return entry.value;
    }
  }
  return std::nullopt;
}

std::optional<SourceLocation> lookupKeyLocation(const std::vector<ConfigEntry>& entries,
                                                std::string_view key) {
  for (const ConfigEntry& entry : entries) {
    if (canonicallyEqual(entry.key, key)) {
      return entry.keyLocation;
    }
  }
  return std::nullopt;
}

std::optional<std::string> closestKey(std::string_view key, KnownKeys known) {
  std::vector<std::string_view> sorted(known.begin(), known.end());
  std::sort(sorted.begin(), sorted.end());
  std::optional<std::string> best;
  std::size_t bestDistance = 0;
  for (const std::string_view candidate : sorted) {
    const std::size_t distance = editDistance(key, candidate);
    if (distance > 2) {
      continue;
    }
    if (!best || distance < bestDistance) {
      best = std::string(candidate);
      bestDistance = distance;
    }
  }
  return best;
}

std::optional<std::string> decodeString(const ConfigNode& node, const std::string& path,
                                        DecodeContext& context) {
  const ConfigScalar* scalar = node.scalar();
  if (scalar == nullptr || scalar->isNull) {
    context.addIssue(node.location(), path, fmt::format("'{}' must be a string", path));
    return std::nullopt;
  }
  return scalar->text;
}

std::optional<std::string> decodeNonEmptyString(const ConfigNode& node, const std::string& path,
                                                DecodeContext& context) {
  std::optional<std::string> text = decodeString(node, path, context);
  if (text && isBlank(*text)) {
    context.addIssue(node.location(), path, fmt::format("'{}' must not be empty", path));
    return std::nullopt;
  }
  return text;
}

std::optional<bool> decodeBool(const ConfigNode& node, const std::string& path,
                               DecodeContext& context) {
  if (const ConfigScalar* scalar = node.scalar(); scalar != nullptr && !scalar->isNull) {
    if (scalar->text == "true") {
      return true;
    }
    if (scalar->text == "false") {
      return false;
    }
  }
  context.addIssue(node.location(), path, fmt::format("'{}' must be true or false", path));
  return std::nullopt;
}

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  // Accumulated negatively, so that the smallest 64-bit integer fits too.
  std::int64_t value = 0;
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const int digit = c - '0';
    if (value < (lowest + digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == lowest) {
      return std::nullopt;
    }
    value = -value;
  }
  return value;
}

std::optional<std::int64_t> decodeInteger(const ConfigNode& node, const std::string& path,
                                          DecodeContext& context, std::int64_t smallest,
                                          std::int64_t largest) {
  std::optional<std::int64_t> value;
  if (const ConfigScalar* scalar = node.scalar(); scalar != nullptr && !scalar->isNull) {
    value = parseDecimalInteger(scalar->text);
  }
  if (!value) {
    context.addIssue(node.location(), path, fmt::format("'{}' must be an integer", path));
    return std::nullopt;
  }
  if (*value < smallest || *value > largest) {
    context.addIssue(
        node.location(), path,
        fmt::format("'{}' must be between {} and {}, got {}", path, smallest, largest, *value));
    return std::nullopt;
  }
  return value;
}

std::optional<Duration> decodeDuration(const ConfigNode& node, const std::string& path,
                                       DecodeContext& context) {
  if (const ConfigScalar* scalar = node.scalar(); scalar != nullptr && !scalar->isNull) {
    if (const std::optional<Duration> duration = parseDuration(scalar->text)) {
      return duration;
    }
  }
  context.addIssue(node.location(), path,
                   fmt::format("'{}' must be a duration like 500ms, 5s or 2m", path));
  return std::nullopt;
}

std::optional<std::vector<ConfigNode>> decodeValueOrList(const ConfigNode& node,
                                                         const std::string& path,
                                                         DecodeContext& context) {
  if (const ConfigScalar* scalar = node.scalar(); scalar != nullptr && !scalar->isNull) {
    return std::vector<ConfigNode>{node};
  }
  if (const ConfigSequence* sequence = node.sequence()) {
    return sequence->items;
  }
  context.addIssue(node.location(), path, fmt::format("'{}' must be a value or a list", path));
  return std::nullopt;
}

std::optional<std::map<std::string, std::string>> decodeStringMap(const ConfigNode& node,
                                                                  const std::string& path,
                                                                  DecodeContext& context) {
  const ConfigMapping* mapping = node.mapping();
  if (mapping == nullptr) {
    context.addIssue(node.location(), path,
                     fmt::format("'{}' must be a mapping of names to values", path));
    return std::nullopt;
  }
  std::map<std::string, std::string> values;
  for (const ConfigEntry& entry : mapping->entries) {
    if (const ConfigScalar* scalar = entry.value.scalar()) {
      values[entry.key] = scalar->isNull ? std::string() : scalar->text;
    } else {
      const std::string entryPath = childPath(path, entry.key);
      context.addIssue(entry.value.location(), entryPath,
                       fmt::format("'{}' must be a plain value", entryPath));
    }
  }
  return values;
}

std::optional<ShellMode> decodeShellMode(const ConfigNode& node, const std::string& path,
                                         DecodeContext& context) {
  const std::optional<std::string> text = decodeString(node, path, context);
  if (!text) {
    return std::nullopt;
  }
  const std::optional<ShellMode> mode = parseShellMode(*text);
  if (!mode) {
    context.addIssue(node.location(), path,
                     fmt::format("'{}' must be one of interactive-login, login, direct (got '{}')",
                                 path, *text));
  }
  return mode;
}

std::optional<std::string> decodeDomainLabel(const ConfigNode& node, const std::string& path,
                                             DecodeContext& context) {
  std::optional<std::string> text = decodeString(node, path, context);
  if (text && !DomainNaming::isValidLabel(*text)) {
    context.addIssue(
        node.location(), path,
        fmt::format("'{}' must be a domain label: lowercase letters, digits and '-', "
                    "not starting or ending with '-', at most 63 characters (got '{}')",
                    path, *text));
    return std::nullopt;
  }
  return text;
}

}  // namespace pierwick
