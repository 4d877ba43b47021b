// TrustStore: per app, the last executable surface the user approved, in "trust.json" of the
// state folder. The engine starts an app's services only while the fingerprint of its loaded
// configuration's surface equals the approved one. TrustReview is what the approval sheet shows:
// the surface, its fingerprint, and what changed since the approved surface. The file holds
// commands and environment values in full: it is 0600 and never logged.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/identifiers.h"
#include "core/state/shared_json_file.h"
#include "core/trust/executable_surface.h"

namespace pierwick {

struct TrustRecord {
  TrustFingerprint fingerprint;
  Date approvedAt;
  ExecutableSurface surface;
  std::optional<AppID> inheritedFrom;  // the app whose approval a worktree copy took over
  bool operator==(const TrustRecord&) const = default;
};

// App key (the lower-case UUID) → approval.
using TrustFile = std::map<std::string, TrustRecord>;

class TrustStore {
public:
  // Never fails. An undecodable file is moved aside under a name of its own, never overwritten.
  static asio::awaitable<std::unique_ptr<TrustStore>> open(BlockingPool& pool,
                                                           std::filesystem::path file,
                                                           SharedStateFile::Now now = currentDate);

  // Reads never fail: an unreadable file means that no app is approved.
  asio::awaitable<std::optional<TrustRecord>> record(AppID app);
  asio::awaitable<bool> isTrusted(AppID app, TrustFingerprint fingerprint);

  // Both always write, and throw PierwickError when the file cannot be locked, read or written.
  asio::awaitable<void> approve(AppID app, ExecutableSurface surface,
                                std::optional<AppID> inheritedFrom);
  asio::awaitable<void> forget(AppID app);

private:
  TrustStore(std::unique_ptr<SharedJSONFile<TrustFile>> file, SharedStateFile::Now now);

  std::unique_ptr<SharedJSONFile<TrustFile>> file_;
  SharedStateFile::Now now_;
};

struct TrustReview {
  AppID app;
  TrustFingerprint fingerprint;  // the approval must quote it back
  ExecutableSurface surface;
  std::optional<ExecutableSurface> previouslyApproved;
  std::vector<TrustChange> changes;
  // When the earlier approval is another app's (the parent of a worktree copy): its name.
  std::optional<std::string> differsFrom;

  static TrustReview make(AppID app, ExecutableSurface surface,
                          std::optional<ExecutableSurface> previouslyApproved,
                          std::optional<std::string> differsFrom);
  bool operator==(const TrustReview&) const = default;
};

void to_json(json& value, const TrustRecord& record);
void from_json(const json& value, TrustRecord& record);
void to_json(json& value, const TrustReview& review);

}  // namespace pierwick
