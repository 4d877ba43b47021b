#include "core/model/autostart_policy.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/base/json.h"

namespace pierwick {

namespace {

using namespace autostartSkip;

constexpr std::array<std::string_view, std::variant_size_v<AutostartSkip>> caseNames = {
    "notReviewed",   "reviewRequired",   "configErrors",
    "noServices",    "archived",         "libraryOnly",
    "folderMissing", "runningElsewhere", "previousSessionStillRunning",
    "portConflict",  "startFailed"};

// By the case's place in caseNames.
AutostartSkip decodeNumber(std::size_t number, const json& payload) {
  if (!payload.is_object()) {
    throw DecodeError("an autostart skip's values are an object");
  }
  switch (number) {
    case 0:
      return NotReviewed{};
    case 1:
      return ReviewRequired{};
    case 2:
      return ConfigErrors{};
    case 3:
      return NoServices{};
    case 4:
      return Archived{};
    case 5:
      return LibraryOnly{};
    case 6:
      return FolderMissing{};
    case 7:
      return RunningElsewhere{getRequired<std::int32_t>(payload, "pid")};
    case 8:
      return PreviousSessionStillRunning{};
    case 9:
      return PortConflicts{getRequired<std::vector<PortConflict>>(payload, "_0")};
    default:
      return StartFailed{getRequired<std::string>(payload, "_0")};
  }
}

bool worktreeCannotRun(const AppSnapshot& app) {
  if (app.worktreeBlocker) {
    return true;
  }
  return app.worktreePresence && !app.worktreePresence->isPresent();
}

autostartDecision::Skip skipFor(AutostartSkip skip) { return {std::move(skip)}; }

}  // namespace

std::string message(const AutostartSkip& skip) {
  struct Messages {
    std::string operator()(const NotReviewed&) const { return "Not reviewed yet"; }
    std::string operator()(const ReviewRequired&) const {
      return "Review required: the config changed";
    }
    std::string operator()(const ConfigErrors&) const { return "The config has errors"; }
    std::string operator()(const NoServices&) const { return "No services"; }
    std::string operator()(const Archived&) const { return "Archived"; }
    std::string operator()(const LibraryOnly&) const { return "No services configured"; }
    std::string operator()(const FolderMissing&) const { return "Project folder is missing"; }
    std::string operator()(const RunningElsewhere& skip) const {
      return "Running in another Pierwick process (pid " + std::to_string(skip.pid) + ")";
    }
    std::string operator()(const PreviousSessionStillRunning&) const {
      return "Still running from the previous session";
    }
    std::string operator()(const PortConflicts& skip) const {
      std::string joined;
      for (const PortConflict& conflict : skip.conflicts) {
        joined += (joined.empty() ? "" : "; ") + conflict.message;
      }
      return joined;
    }
    std::string operator()(const StartFailed& skip) const { return skip.message; }
  };
  return std::visit(Messages{}, skip);
}

namespace autostartSkip {

void to_json(json& value, const AutostartSkip& skip) {
  json payload = json::object();
  if (const auto* elsewhere = std::get_if<RunningElsewhere>(&skip)) {
    payload["pid"] = elsewhere->pid;
  } else if (const auto* conflicts = std::get_if<PortConflicts>(&skip)) {
    payload["_0"] = conflicts->conflicts;
  } else if (const auto* failed = std::get_if<StartFailed>(&skip)) {
    payload["_0"] = failed->message;
  }
  value = encodeCase(caseNames[skip.index()], std::move(payload));
}

void from_json(const json& value, AutostartSkip& skip) {
  if (!value.is_object()) {
    throw DecodeError("an autostart skip is an object naming one case");
  }
  if (value.size() != 1) {
    throw DecodeError("Invalid number of keys found, expected one.");
  }
  const std::string& name = value.begin().key();
  const auto named = std::find(caseNames.begin(), caseNames.end(), name);
  if (named == caseNames.end()) {
    throw DecodeError("unknown autostart skip \"" + name + "\"");
  }
  skip = decodeNumber(static_cast<std::size_t>(named - caseNames.begin()), value.begin().value());
}

}  // namespace autostartSkip

AutostartDecision AutostartPolicy::decide(const AppSnapshot& app,
                                          const std::set<AppID>& leftoverApps,
                                          const std::vector<std::int32_t>& otherProcessPIDs) {
  if (app.archived) {
    return skipFor(Archived{});
  }
  if (app.isLibraryOnly()) {
    return skipFor(LibraryOnly{});
  }
  if (app.folderMissing) {
    return skipFor(FolderMissing{});
  }
  if (!app.configIssues.empty() || worktreeCannotRun(app)) {
    return skipFor(ConfigErrors{});
  }
  switch (app.trust) {
    case TrustStatus::notReviewed:
      return skipFor(NotReviewed{});
    case TrustStatus::reviewRequired:
      return skipFor(ReviewRequired{});
    case TrustStatus::trusted:
      break;
  }
  if (app.services.empty()) {
    return skipFor(NoServices{});
  }
  if (!otherProcessPIDs.empty()) {
    return skipFor(RunningElsewhere{otherProcessPIDs.front()});
  }
  if (leftoverApps.contains(app.id)) {
    return skipFor(PreviousSessionStillRunning{});
  }
  return autostartDecision::Start{};
}

}  // namespace pierwick
