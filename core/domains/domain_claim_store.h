// DomainClaimStore: the domain claims of "domains.json", shared by every process that uses the
// state folder. It keeps nothing in memory: each operation reads the file afresh under its lock
// (shared to read, exclusive for a whole read-modify-write), so another process's change is seen
// at once and a writer always changes the newest file.
//
// Members that do not read as claims stay raw, count as taken, and are written back unchanged.
// A file that cannot be decoded at all is moved aside to "domains.unreadable-<stamp>.json" (never
// deleted), listed by unreadableCopies until the user acknowledges it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/domains/domain_claim.h"
#include "core/domains/lenient_entries.h"
#include "core/state/shared_json_file.h"

namespace pierwick {

using DomainClaims = std::map<std::string, DomainClaim>;  // slug → claim
using DomainClaimsFile = LenientEntries<DomainClaim>;

class DomainClaimStore {
public:
  // Never fails. Unless read-only, a file that does not decode is moved aside at once.
  static asio::awaitable<std::unique_ptr<DomainClaimStore>> open(
      BlockingPool& pool, std::filesystem::path file, StateFileAccess access,
      SharedStateFile::Now now = currentDate);

  // Reads never fail: a missing or undecodable file holds no claims.
  asio::awaitable<DomainClaims> claims();
  // Slugs of members that do not read as claims: taken by a claim nobody can read.
  asio::awaitable<std::set<std::string>> unreadableSlugs();
  // The moved-aside copies, oldest first, after the live file itself when it does not read.
  asio::awaitable<std::vector<std::filesystem::path>> unreadableCopies();

  // The writes fail with PierwickError (ioError) when the store is read-only or the file cannot
  // be locked, read (with the system's errno) or moved aside; a write's own failure passes on.

  // Moves an undecodable live file aside, then appends ".acknowledged" to every listed copy so
  // that it is listed no more. A failed rename throws std::filesystem::filesystem_error; copies
  // renamed before it keep their new names.
  asio::awaitable<void> acknowledgeUnreadable();
  // Drops the slug's claim and raw member; writes even when there was neither.
  asio::awaitable<void> release(std::string slug);
  // Sets (reservation given) or clears one worktree label in the slug's claim, which `app` must
  // hold, unless another worktree holds the label. True when the file was written; false also
  // when the file did not decode (it has then been moved aside).
  asio::awaitable<bool> setWorktreeLabel(std::string label, std::string slug, AppID app,
                                         std::optional<WorktreeLabelReservation> reservation);
  // Releases `released`, then stores `claims` (keeping labels they do not mention), but only
  // when every slug they touch still has the owner it had in `asRead` and no raw member. True
  // when written; true at once when there is nothing to do.
  asio::awaitable<bool> commit(DomainClaims claims, std::vector<std::string> released,
                               DomainClaims asRead);

private:
  explicit DomainClaimStore(std::unique_ptr<SharedJSONFile<DomainClaimsFile>> file);

  std::unique_ptr<SharedJSONFile<DomainClaimsFile>> file_;
};

}  // namespace pierwick
