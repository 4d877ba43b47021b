#include "core/base/pierwick_error.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace pierwick {
namespace {

using Code = PierwickError::Code;

constexpr std::array<std::pair<Code, std::string_view>, 24> codeNames = {{
    {Code::notFound, "notFound"},
    {Code::untrusted, "untrusted"},
    {Code::invalidConfig, "invalidConfig"},
    {Code::dependencyFailed, "dependencyFailed"},
    {Code::alreadyStopping, "alreadyStopping"},
    {Code::ioError, "ioError"},
    {Code::runningElsewhere, "runningElsewhere"},
    {Code::portConflict, "portConflict"},
    {Code::configChanged, "configChanged"},
    {Code::dockerUnavailable, "dockerUnavailable"},
    {Code::invalidArgument, "invalidArgument"},
    {Code::domainConflict, "domainConflict"},
    {Code::notPermitted, "notPermitted"},
    {Code::archived, "archived"},
    {Code::notRunnable, "notRunnable"},
    {Code::folderMissing, "folderMissing"},
    {Code::cleanupInProgress, "cleanupInProgress"},
    {Code::appRunning, "appRunning"},
    {Code::actionChanged, "actionChanged"},
    {Code::alreadyRunning, "alreadyRunning"},
    {Code::needsNotReady, "needsNotReady"},
    {Code::actionUnavailable, "actionUnavailable"},
    {Code::sandboxUnavailable, "sandboxUnavailable"},
    {Code::busy, "busy"},
}};

std::string systemErrorText(int errorNumber) {
  // strerrordesc_np, unlike strerror, neither depends on the locale nor shares a buffer.
  if (const char* text = strerrordesc_np(errorNumber)) {
    return text;
  }
  return fmt::format("Unknown error {}", errorNumber);
}

}  // namespace

PierwickError::PierwickError(Code code, std::string message, Details details)
    : code_(code),
      message_(std::move(message)),
      details_(std::move(details)),
      description_(fmt::format("{}: {}", codeName(code_), message_)) {}

PierwickError PierwickError::posix(std::string_view whatFailed, int errorNumber) {
  return PierwickError(Code::ioError,
                       fmt::format("{}: {}", whatFailed, systemErrorText(errorNumber)),
                       {{std::string(detailKey::errnoNumber), std::to_string(errorNumber)}});
}

PierwickError PierwickError::folderMissing(const AppID& app, std::string_view path) {
  return PierwickError(Code::folderMissing, fmt::format("The project folder is missing: {}", path),
                       {{std::string(detailKey::app), app.description()},
                        {std::string(detailKey::path), std::string(path)}});
}

PierwickError PierwickError::stopBeforeCleanup(const AppID& app, std::string_view displayName) {
  return PierwickError(Code::appRunning, fmt::format("Stop {} before cleaning up.", displayName),
                       {{std::string(detailKey::app), app.description()}});
}

PierwickError PierwickError::runningInAnotherProcess(const AppID& app, std::string_view displayName,
                                                     int pid) {
  return PierwickError(
      Code::appRunning,
      fmt::format("{} is running in another Pierwick process (pid {}).", displayName, pid),
      {{std::string(detailKey::app), app.description()},
       {std::string(detailKey::pid), std::to_string(pid)}});
}

std::string_view codeName(Code code) { return codeNames[static_cast<std::size_t>(code)].second; }

std::optional<Code> parseCode(std::string_view name) {
  for (const auto& [code, codeText] : codeNames) {
    if (codeText == name) {
      return code;
    }
  }
  return std::nullopt;
}

void to_json(json& value, const PierwickError& error) {
  value = json{
      {"code", codeName(error.code())}, {"message", error.message()}, {"details", error.details()}};
}

PierwickError errorFromJSON(const json& value) {
  const auto name = getRequired<std::string>(value, "code");
  const std::optional<Code> code = parseCode(name);
  if (!code) {
    throw DecodeError(fmt::format("unknown error code \"{}\"", name));
  }
  return PierwickError(*code, getRequired<std::string>(value, "message"),
                       getRequired<PierwickError::Details>(value, "details"));
}

}  // namespace pierwick
