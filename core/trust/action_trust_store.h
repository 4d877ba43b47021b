// ActionTrustStore: the user's approvals of the command actions that project configurations
// define, in "action-trust.json" of the state folder. An approval binds an app and an action name
// to the fingerprint of the inputs the user approved; the action may run while its current inputs
// have that fingerprint. Other processes sharing the state folder see each approval at their next
// read. The file holds commands and environment values in full: it is 0600 and never logged.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <asio/awaitable.hpp>

#include "core/base/identifiers.h"
#include "core/state/shared_json_file.h"
#include "core/trust/action_inputs.h"

namespace pierwick {

struct ActionTrustRecord {
  ActionFingerprint fingerprint;
  Date approvedAt;
  ActionInputs inputs;
  bool operator==(const ActionTrustRecord&) const = default;
};

// App key (the lower-case UUID) → action name → approval.
using ActionTrustFile = std::map<std::string, std::map<std::string, ActionTrustRecord>>;

class ActionTrustStore {
public:
  // Never fails. An undecodable file is moved aside under a name of its own, never overwritten:
  // one bad record must not cost every other approval.
  static asio::awaitable<std::unique_ptr<ActionTrustStore>> open(
      BlockingPool& pool, const std::filesystem::path& stateFolder,
      SharedStateFile::Now now = currentDate);

  // Reads never fail: an unreadable file means no approvals.
  asio::awaitable<std::optional<ActionTrustRecord>> record(AppID app, std::string action);
  asio::awaitable<std::map<std::string, ActionTrustRecord>> records(AppID app);
  asio::awaitable<bool> isApproved(AppID app, std::string action, ActionFingerprint fingerprint);

  // Records the inputs' fingerprint with the current time, replacing an earlier approval.
  // Throws PierwickError when the file cannot be locked, read or written.
  asio::awaitable<void> approve(AppID app, std::string action, ActionInputs inputs);
  // Drops the app's approvals of actions not in `actions`; writes and returns true only then.
  asio::awaitable<bool> retain(AppID app, std::set<std::string> actions);
  // Drops all of the app's approvals; writes and returns true only when it had some.
  asio::awaitable<bool> forget(AppID app);

private:
  ActionTrustStore(std::unique_ptr<SharedJSONFile<ActionTrustFile>> file, SharedStateFile::Now now);

  std::unique_ptr<SharedJSONFile<ActionTrustFile>> file_;
  SharedStateFile::Now now_;
};

void to_json(json& value, const ActionTrustRecord& record);
void from_json(const json& value, ActionTrustRecord& record);

}  // namespace pierwick
