#include "core/trust/action_trust_store.h"

namespace pierwick {
namespace {

constexpr std::string_view fileName = "action-trust.json";

// Apps without approvals are left out of the file.
std::string encodeFile(const ActionTrustFile& file) {
  json value = json::object();
  for (const auto& [app, records] : file) {
    if (!records.empty()) {
      value[app] = records;
    }
  }
  return encodePrettyJSON(value);
}

// Lenient, record by record: a broken record costs only itself. Only a top level that is not an
// object makes the whole file undecodable.
ActionTrustFile decodeFile(std::string_view bytes) {
  const json value = json::parse(bytes);
  if (!value.is_object()) {
    throw DecodeError("action approvals are an object keyed by app");
  }
  ActionTrustFile file;
  for (const auto& [app, records] : value.items()) {
    if (!records.is_object()) {
      continue;
    }
    std::map<std::string, ActionTrustRecord>& kept = file[app];
    for (const auto& [action, record] : records.items()) {
      try {
        kept.emplace(action, record.get<ActionTrustRecord>());
      } catch (const std::exception&) {
        continue;
      }
    }
  }
  return file;
}

}  // namespace

asio::awaitable<std::unique_ptr<ActionTrustStore>> ActionTrustStore::open(
    BlockingPool& pool, const std::filesystem::path& stateFolder, SharedStateFile::Now now) {
  auto file = co_await SharedJSONFile<ActionTrustFile>::open(
      pool, stateFolder / fileName, ActionTrustFile{}, UnreadableFilePolicy::preserve,
      StateFileAccess::readWrite, encodeFile, decodeFile, now);
  co_return std::unique_ptr<ActionTrustStore>(new ActionTrustStore(std::move(file), now));
}

ActionTrustStore::ActionTrustStore(std::unique_ptr<SharedJSONFile<ActionTrustFile>> file,
                                   SharedStateFile::Now now)
    : file_(std::move(file)), now_(std::move(now)) {}

asio::awaitable<std::optional<ActionTrustRecord>> ActionTrustStore::record(AppID app,
                                                                           std::string action) {
  const std::map<std::string, ActionTrustRecord> approvals = co_await records(app);
  const auto found = approvals.find(action);
  co_return found == approvals.end() ? std::nullopt
                                     : std::optional<ActionTrustRecord>(found->second);
}

asio::awaitable<std::map<std::string, ActionTrustRecord>> ActionTrustStore::records(AppID app) {
  const ActionTrustFile file = co_await file_->read();
  const auto found = file.find(app.description());
  co_return found == file.end() ? std::map<std::string, ActionTrustRecord>{} : found->second;
}

asio::awaitable<bool> ActionTrustStore::isApproved(AppID app, std::string action,
                                                   ActionFingerprint fingerprint) {
  const std::optional<ActionTrustRecord> approval = co_await record(app, std::move(action));
  co_return approval && approval->fingerprint == fingerprint;
}

asio::awaitable<void> ActionTrustStore::approve(AppID app, std::string action,
                                                ActionInputs inputs) {
  ActionTrustRecord approval{inputs.fingerprint(), now_(), std::move(inputs)};
  co_await file_->update(
      [&](ActionTrustFile& file) { file[app.description()][action] = approval; });
}

asio::awaitable<bool> ActionTrustStore::retain(AppID app, std::set<std::string> actions) {
  co_return co_await file_->update(IfUndecodable::proceed, [&](ActionTrustFile& file) {
    const auto found = file.find(app.description());
    if (found == file.end()) {
      return false;
    }
    const std::size_t dropped = std::erase_if(
        found->second, [&](const auto& entry) { return !actions.contains(entry.first); });
    if (found->second.empty()) {
      file.erase(found);
    }
    return dropped > 0;
  });
}

asio::awaitable<bool> ActionTrustStore::forget(AppID app) {
  co_return co_await file_->update(IfUndecodable::proceed, [&](ActionTrustFile& file) {
    return file.erase(app.description()) > 0;
  });
}

void to_json(json& value, const ActionTrustRecord& record) {
  value = json{{"fingerprint", record.fingerprint},
               {"approvedAt", record.approvedAt},
               {"inputs", record.inputs}};
}

void from_json(const json& value, ActionTrustRecord& record) {
  record.fingerprint = getRequired<ActionFingerprint>(value, "fingerprint");
  record.approvedAt = getRequired<Date>(value, "approvedAt");
  record.inputs = getRequired<ActionInputs>(value, "inputs");
}

}  // namespace pierwick
