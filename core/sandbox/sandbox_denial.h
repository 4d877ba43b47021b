// SandboxDenial: one refused access of a sandboxed app, however it was learnt, and
// SandboxDenialParser, the recognisers that read it out of raw text: the kernel's Landlock audit
// records as journald writes them (and the deny messages of the profile language's own
// sandbox, kept so that their records stay readable), and the "Permission denied" /
// "Operation not permitted" errors that node, Python and command-line tools print themselves.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/identifiers.h"
#include "core/base/json_fwd.h"
#include "core/sandbox/protected_location.h"

namespace pierwick {

struct SandboxDenial {
  enum class Evidence { system, appReported };
  enum class Operation { read, write, other };

  Evidence evidence = Evidence::system;
  AppID app;
  std::string path;  // for other operations: the operation and its argument
  Operation operation = Operation::other;
  std::string process;  // the kernel's name of the process; empty when app-reported
  Date date;
  std::optional<ProtectedLocation> location;

  bool operator==(const SandboxDenial&) const = default;
};

std::string_view operationName(SandboxDenial::Operation operation);
void to_json(json& value, const SandboxDenial& denial);
void from_json(const json& value, SandboxDenial& denial);

// Output lines longer than this are read only up to it: outside input is bounded.
inline constexpr std::size_t maximumLogLineBytes = 64 * 1024;

class SandboxDenialParser {
public:
  struct LogEvent {
    std::int32_t pid = 0;
    std::string process;
    SandboxDenial::Operation operation = SandboxDenial::Operation::other;
    std::string path;
    bool operator==(const LogEvent&) const = default;
  };
  struct AppReported {
    std::string path;
    SandboxDenial::Operation operation = SandboxDenial::Operation::read;
    bool operator==(const AppReported&) const = default;
  };

  // Landlock names the sandbox of a denial only by its domain id; the domain's creator (the
  // spawn helper's pid, which is the sandboxed program's) comes in an earlier record. The
  // reader keeps them here between lines.
  struct Domains {
    std::map<std::string, std::pair<std::int32_t, std::string>> creators;  // by domain id
  };

  // One line of `journalctl -o json` for audit records. A LANDLOCK_DOMAIN record teaches
  // `domains` its creator and gives nothing; a LANDLOCK_ACCESS record of a known domain gives
  // the denial. Anything else gives nothing.
  static std::optional<LogEvent> parseAuditEvent(std::string_view line, Domains& domains);
  // The text of one audit record ("LANDLOCK_ACCESS domain=... blockers=... path=...").
  static std::optional<LogEvent> parseAuditMessage(std::string_view message, Domains& domains);
  // A deny message of the profile language's sandbox ("Sandbox: node(42) deny(1) ...").
  static std::optional<LogEvent> parseLogMessage(std::string_view message);
  // One line of an app's output; nothing unless it reports a refused absolute path.
  static std::optional<AppReported> parseAppReported(std::string_view line);
  // Whether the line may report a refusal at all; scans without allocating.
  static bool mayReportDenial(std::string_view line);

  static const std::set<std::string, std::less<>>& writeWords();
};

}  // namespace pierwick
