// RoutingApprovalStore: per app, the routing surface the user last approved, in "routing.json",
// shared by every process that uses the state folder. An approval counts only while its stored
// fingerprint matches its stored surface and that surface is valid, so a member edited by hand
// sends the app back to review. Nothing is kept in memory: each operation reads the file afresh
// under its lock. Members that do not read stay raw and are written back unchanged; a file that
// does not decode at all is moved aside to "routing.unreadable-<stamp>.json", never deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/base/identifiers.h"
#include "core/domains/lenient_entries.h"
#include "core/domains/record_date.h"
#include "core/domains/routing_surface.h"
#include "core/state/shared_json_file.h"

namespace pierwick {

// A worktree app's label and port offset when its routing was approved.
struct WorktreeRoutingContext {
  std::string label;
  std::int64_t offset = 0;
  bool operator==(const WorktreeRoutingContext&) const = default;
};

struct RoutingApproval {
  RoutingFingerprint fingerprint;
  RoutingSurface surface;
  RecordDate approvedAt = distantPast;
  std::optional<WorktreeRoutingContext> worktree;
  std::optional<AppID> inheritedFrom;  // the app whose approval was copied (a worktree's parent)
  bool operator==(const RoutingApproval&) const = default;
};

using RoutingApprovalsFile = LenientEntries<RoutingApproval>;  // lower-case app UUID → approval

class RoutingApprovalStore {
public:
  // Never fails. Unless read-only, a file that does not decode is moved aside at once.
  static asio::awaitable<std::unique_ptr<RoutingApprovalStore>> open(
      BlockingPool& pool, std::filesystem::path file, StateFileAccess access,
      SharedStateFile::Now now = currentDate);

  // The app's approval while it still counts; never fails.
  asio::awaitable<std::optional<RoutingApproval>> approval(AppID app);

  // Every write writes the file, changed or not, and fails with PierwickError (ioError) when the
  // store is read-only or the file cannot be locked, read (with the system's errno) or moved
  // aside. After moving an undecodable file aside it goes on from an empty file.
  asio::awaitable<void> approve(AppID app, RoutingSurface surface,
                                std::optional<WorktreeRoutingContext> worktree,
                                std::optional<AppID> inheritedFrom);
  // Replaces the worktree context of a stored approval; changes nothing when there is none.
  asio::awaitable<void> setWorktreeContext(AppID app,
                                           std::optional<WorktreeRoutingContext> context);
  asio::awaitable<void> approveAll(std::map<AppID, RoutingSurface> surfaces);
  asio::awaitable<void> removeApproval(AppID app);

private:
  RoutingApprovalStore(std::unique_ptr<SharedJSONFile<RoutingApprovalsFile>> file,
                       SharedStateFile::Now now);

  std::unique_ptr<SharedJSONFile<RoutingApprovalsFile>> file_;
  SharedStateFile::Now now_;
};

void to_json(json& value, const WorktreeRoutingContext& context);
void from_json(const json& value, WorktreeRoutingContext& context);
void to_json(json& value, const RoutingApproval& approval);
// "fingerprint" and "surface" are required; the other fields fall back on their own.
void from_json(const json& value, RoutingApproval& approval);

}  // namespace pierwick
