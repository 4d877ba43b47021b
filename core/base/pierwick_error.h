// PierwickError: the engine's one error type. Every engine operation that fails throws one; the
// app shows `message()` unchanged, and callers branch on `code()` and read `details()`.
#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/identifiers.h"
#include "core/base/json.h"

namespace pierwick {

// Details keys with one meaning across the system.
namespace detailKey {
inline constexpr std::string_view errnoNumber = "errno";  // a failed system call's errno
inline constexpr std::string_view app = "app";            // an AppID's lower-case text
inline constexpr std::string_view path = "path";
inline constexpr std::string_view pid = "pid";
inline constexpr std::string_view service = "service";         // a service's name
inline constexpr std::string_view portConflicts = "conflict";  // JSON text of PortConflict list
}  // namespace detailKey

class PierwickError : public std::exception {
public:
  // In this order; each code's JSON and text name is its enumerator's name.
  enum class Code {
    notFound,
    untrusted,
    invalidConfig,
    dependencyFailed,
    alreadyStopping,
    ioError,
    runningElsewhere,
    portConflict,
    configChanged,
    dockerUnavailable,
    invalidArgument,
    domainConflict,
    notPermitted,
    archived,
    notRunnable,
    folderMissing,
    cleanupInProgress,
    appRunning,
    actionChanged,
    alreadyRunning,
    needsNotReady,
    actionUnavailable,
    sandboxUnavailable,
    busy,
  };
  using Details = std::map<std::string, std::string, std::less<>>;

  PierwickError(Code code, std::string message, Details details = {});

  // A failed system call: "<what failed>: <the system's text for the error>", details "errno".
  // Call it right after the failing call, with the errno it left.
  static PierwickError posix(std::string_view whatFailed, int errorNumber);
  static PierwickError folderMissing(const AppID& app, std::string_view path);
  static PierwickError stopBeforeCleanup(const AppID& app, std::string_view displayName);
  static PierwickError runningInAnotherProcess(const AppID& app, std::string_view displayName,
                                               int pid);

  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  const Details& details() const { return details_; }
  // "<code>: <message>", for logs; users see only the message.
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const PierwickError& other) const {
    return code_ == other.code_ && message_ == other.message_ && details_ == other.details_;
  }

private:
  Code code_;
  std::string message_;
  Details details_;
  std::string description_;
};

std::string_view codeName(PierwickError::Code code);
// The code named exactly `name` (case-sensitive), or nothing.
std::optional<PierwickError::Code> parseCode(std::string_view name);

void to_json(json& value, const PierwickError& error);
// Throws DecodeError for a missing key or an unknown code: there is no fallback code.
PierwickError errorFromJSON(const json& value);

}  // namespace pierwick
