#include "core/trust/trust_store.h"

namespace pierwick {

asio::awaitable<std::unique_ptr<TrustStore>> TrustStore::open(BlockingPool& pool,
                                                              std::filesystem::path file,
                                                              SharedStateFile::Now now) {
  auto shared = co_await SharedJSONFile<TrustFile>::open(
      pool, std::move(file), TrustFile{}, UnreadableFilePolicy::preserve,
      StateFileAccess::readWrite, SharedJSONFile<TrustFile>::standardEncoder(),
      SharedJSONFile<TrustFile>::standardDecoder(), now);
  co_return std::unique_ptr<TrustStore>(new TrustStore(std::move(shared), now));
}

TrustStore::TrustStore(std::unique_ptr<SharedJSONFile<TrustFile>> file, SharedStateFile::Now now)
    : file_(std::move(file)), now_(std::move(now)) {}

asio::awaitable<std::optional<TrustRecord>> TrustStore::record(AppID app) {
  const TrustFile file = co_await file_->read();
  const auto found = file.find(app.description());
  co_return found == file.end() ? std::nullopt : std::optional<TrustRecord>(found->second);
}

asio::awaitable<bool> TrustStore::isTrusted(AppID app, TrustFingerprint fingerprint) {
  const std::optional<TrustRecord> approval = co_await record(app);
  co_return approval && approval->fingerprint == fingerprint;
}

asio::awaitable<void> TrustStore::approve(AppID app, ExecutableSurface surface,
                                          std::optional<AppID> inheritedFrom) {
  TrustRecord approval{surface.fingerprint(), now_(), std::move(surface), inheritedFrom};
  co_await file_->update([&](TrustFile& file) { file[app.description()] = approval; });
}

asio::awaitable<void> TrustStore::forget(AppID app) {
  co_await file_->update([&](TrustFile& file) { file.erase(app.description()); });
}

TrustReview TrustReview::make(AppID app, ExecutableSurface surface,
                              std::optional<ExecutableSurface> previouslyApproved,
                              std::optional<std::string> differsFrom) {
  std::vector<TrustChange> changes = trustChangesBetween(previouslyApproved, surface);
  TrustFingerprint fingerprint = surface.fingerprint();
  return TrustReview{app,
                     std::move(fingerprint),
                     std::move(surface),
                     std::move(previouslyApproved),
                     std::move(changes),
                     std::move(differsFrom)};
}

void to_json(json& value, const TrustRecord& record) {
  value = json{{"fingerprint", record.fingerprint},
               {"approvedAt", record.approvedAt},
               {"surface", record.surface}};
  putOptional(value, "inheritedFrom", record.inheritedFrom);
}

void from_json(const json& value, TrustRecord& record) {
  record.fingerprint = getRequired<TrustFingerprint>(value, "fingerprint");
  record.approvedAt = getRequired<Date>(value, "approvedAt");
  record.surface = getRequired<ExecutableSurface>(value, "surface");
  // The one lenient field: a parent that does not read as an app is no parent.
  try {
    record.inheritedFrom = getOptional<AppID>(value, "inheritedFrom");
  } catch (const std::exception&) {
    record.inheritedFrom = std::nullopt;
  }
}

void to_json(json& value, const TrustReview& review) {
  value = json{{"app", review.app},
               {"fingerprint", review.fingerprint},
               {"surface", review.surface},
               {"changes", review.changes}};
  putOptional(value, "previouslyApproved", review.previouslyApproved);
  putOptional(value, "differsFrom", review.differsFrom);
}

}  // namespace pierwick
