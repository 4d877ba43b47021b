// What every reader of the configuration decoder shares: the DecodeContext that collects issues
// in the order the checks run, the mapping reader that refuses unknown keys with a did-you-mean
// suggestion, and the readers of single values, each with its exact sentence. A reader that
// returns nothing has added one issue (unless it says otherwise); decoding never stops early, so
// the user sees every problem of a file at once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/app_config.h"
#include "core/config/config_node.h"

namespace pierwick {

struct DecodeContext {
  ShellMode defaultShell = ShellMode::interactiveLogin;
  std::vector<ConfigIssue> issues;
  // Where services, their dependencies, primary flags and domains stand, for the graph checks.
  std::map<std::string, SourceLocation> keyLocations;

  void addIssue(SourceLocation location, std::string path, std::string message);
};

using KnownKeys = std::span<const std::string_view>;
KnownKeys rootKeys();
KnownKeys serviceKeys();
KnownKeys domainKeys();
KnownKeys healthKeys();
KnownKeys restartKeys();
KnownKeys backoffKeys();
KnownKeys stopKeys();
KnownKeys actionKeys();

// "<parent>.<key>", or the key alone at the top.
std::string childPath(std::string_view parent, std::string_view key);
bool isExtensionKey(std::string_view key);  // "x-..." keys are passed over

// The entries with known keys, in file order; unknown keys each give an issue (and "x-" keys
// none). Nothing, with an issue, when the node is not a mapping.
std::optional<std::vector<ConfigEntry>> decodeMapping(const ConfigNode& node,
                                                      const std::string& path, KnownKeys known,
                                                      DecodeContext& context);
// The value of the first entry with that key, or nothing when absent or null.
std::optional<ConfigNode> lookupValue(const std::vector<ConfigEntry>& entries,
                                      std::string_view key);
// The key's location whatever its value, null included.
std::optional<SourceLocation> lookupKeyLocation(const std::vector<ConfigEntry>& entries,
                                                std::string_view key);
// The known key within two edits of `key`, the nearest and then the alphabetically first.
std::optional<std::string> closestKey(std::string_view key, KnownKeys known);

std::optional<std::string> decodeString(const ConfigNode& node, const std::string& path,
                                        DecodeContext& context);
// Refuses a text of only spaces and tabs; the text is returned as written.
std::optional<std::string> decodeNonEmptyString(const ConfigNode& node, const std::string& path,
                                                DecodeContext& context);
std::optional<bool> decodeBool(const ConfigNode& node, const std::string& path,
                               DecodeContext& context);
std::optional<std::int64_t> decodeInteger(const ConfigNode& node, const std::string& path,
                                          DecodeContext& context, std::int64_t smallest,
                                          std::int64_t largest);
std::optional<Duration> decodeDuration(const ConfigNode& node, const std::string& path,
                                       DecodeContext& context);
// One scalar as a list of one, or a sequence's items; each still to be read by the caller.
std::optional<std::vector<ConfigNode>> decodeValueOrList(const ConfigNode& node,
                                                         const std::string& path,
                                                         DecodeContext& context);
// Scalar values as written (null as ""); an entry with a list or mapping value is left out with
// its own issue, and the rest is still returned.
std::optional<std::map<std::string, std::string>> decodeStringMap(const ConfigNode& node,
                                                                  const std::string& path,
                                                                  DecodeContext& context);
std::optional<ShellMode> decodeShellMode(const ConfigNode& node, const std::string& path,
                                         DecodeContext& context);
std::optional<std::string> decodeDomainLabel(const ConfigNode& node, const std::string& path,
                                             DecodeContext& context);

// An optional decimal integer: an optional sign and ASCII digits only, within 64 bits.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

}  // namespace pierwick
