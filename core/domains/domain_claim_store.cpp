#include "core/domains/domain_claim_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

namespace pierwick {
namespace fs = std::filesystem;
namespace {

// An acknowledged copy may be the only record of what it held: never renamed over anything.
void renameWithoutReplacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return;
  }
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // A file system without the flag: a hard link refuses a taken name just the same.
    error =
        ::link(from.c_str(), to.c_str()) == 0 ? (::unlink(from.c_str()) == 0 ? 0 : errno) : errno;
  }
  if (error != 0) {
    throw fs::filesystem_error("could not mark the copy as acknowledged", from, to,
                               std::error_code(error, std::generic_category()));
  }
}

bool sameOwner(const WorktreeLabelReservation& stored, const WorktreeLabelReservation& wanted) {
  return stored.app && stored.app == wanted.app;
}

// The file keeps whole seconds, so a fraction alone is no change.
WorktreeLabelReservation toWholeSeconds(WorktreeLabelReservation reservation) {
  reservation.reservedAt = std::chrono::floor<std::chrono::seconds>(reservation.reservedAt);
  return reservation;
}

std::optional<AppID> ownerIn(const DomainClaims& claims, const std::string& slug) {
  const auto found = claims.find(slug);
  return found == claims.end() ? std::nullopt : std::optional(found->second.app);
}

// The change of setWorktreeLabel, on the value read under the lock: true when it changed anything.
bool setWorktreeLabelIn(DomainClaimsFile& file, const std::string& label, const std::string& slug,
                        const AppID& app,
                        const std::optional<WorktreeLabelReservation>& reservation) {
  const auto claim = file.entries.find(slug);
  if (claim == file.entries.end() || claim->second.app != app) {
    return false;
  }
  std::map<std::string, WorktreeLabelReservation>& labels = claim->second.worktreeLabels;
  const auto existing = labels.find(label);
  if (existing != labels.end() && reservation) {
    const WorktreeLabelReservation& stored = existing->second;
    const bool samePath = stored.path == reservation->path;
    if (!sameOwner(stored, *reservation) &&
        (!samePath || stored.commonDir != reservation->commonDir)) {
      return false;
    }
  }
  const bool unchanged =
      existing == labels.end()
          ? !reservation
          : reservation && toWholeSeconds(existing->second) == toWholeSeconds(*reservation);
  if (unchanged) {
    return false;
  }
  if (reservation) {
    labels.insert_or_assign(label, *reservation);
  } else {
    labels.erase(existing);
  }
  file.raw.erase(slug);
  return true;
}

// The change of commit: nothing unless every slug it touches still has the owner it was read with.
bool commitIn(DomainClaimsFile& file, const DomainClaims& claims,
              const std::vector<std::string>& released, const DomainClaims& asRead) {
  const auto stillAsRead = [&](const std::string& slug) {
    return !file.raw.contains(slug) && ownerIn(file.entries, slug) == ownerIn(asRead, slug);
  };
  const bool claimsAsRead = std::all_of(
      claims.begin(), claims.end(), [&](const auto& entry) { return stillAsRead(entry.first); });
  if (!claimsAsRead || !std::all_of(released.begin(), released.end(), stillAsRead)) {
    return false;
  }
  for (const std::string& slug : released) {
    file.remove(slug);
  }
  for (const auto& [slug, claim] : claims) {
    DomainClaim stored = claim;
    if (const auto previous = file.entries.find(slug); previous != file.entries.end()) {
      // Labels the new claim does not mention stay reserved.
      stored.worktreeLabels.insert(previous->second.worktreeLabels.begin(),
                                   previous->second.worktreeLabels.end());
    }
    file.put(slug, std::move(stored));
  }
  return true;
}

}  // namespace

asio::awaitable<std::unique_ptr<DomainClaimStore>> DomainClaimStore::open(
    BlockingPool& pool, std::filesystem::path file, StateFileAccess access,
    SharedStateFile::Now now) {
  auto shared = co_await SharedJSONFile<DomainClaimsFile>::open(
      pool, std::move(file), DomainClaimsFile{}, UnreadableFilePolicy::preserve, access,
      encodeLenientFile<DomainClaim>, decodeLenientFile<DomainClaim>, std::move(now));
  co_return std::unique_ptr<DomainClaimStore>(new DomainClaimStore(std::move(shared)));
}

DomainClaimStore::DomainClaimStore(std::unique_ptr<SharedJSONFile<DomainClaimsFile>> file)
    : file_(std::move(file)) {}

asio::awaitable<DomainClaims> DomainClaimStore::claims() {
  DomainClaimsFile file = co_await file_->read();
  co_return std::move(file.entries);
}

asio::awaitable<std::set<std::string>> DomainClaimStore::unreadableSlugs() {
  const DomainClaimsFile file = co_await file_->read();
  std::set<std::string> slugs;
  for (const auto& [slug, member] : file.raw) {
    slugs.insert(slug);
  }
  co_return slugs;
}

asio::awaitable<std::vector<fs::path>> DomainClaimStore::unreadableCopies() {
  const fs::path& live = file_->url();
  const std::string prefix = live.stem().string() + ".unreadable-";
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry(live.parent_path(), error), end; !error && entry != end;
       entry.increment(error)) {
    std::string name = entry->path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".json")) {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<fs::path> copies;
  if (co_await file_->isUnreadable()) {
    copies.push_back(live);
  }
  for (const std::string& name : names) {
    copies.push_back(live.parent_path() / name);
  }
  co_return copies;
}

asio::awaitable<void> DomainClaimStore::acknowledgeUnreadable() {
  // Reading for an update moves an undecodable file aside; nothing is written.
  auto changeNothing = [](DomainClaimsFile&) { return false; };
  co_await file_->update(IfUndecodable::proceed, std::move(changeNothing));
  const std::vector<fs::path> copies = co_await unreadableCopies();
  for (const fs::path& copy : copies) {
    if (copy != file_->url()) {
      renameWithoutReplacing(copy, fs::path(copy.string() + ".acknowledged"));
    }
  }
}

asio::awaitable<void> DomainClaimStore::release(std::string slug) {
  auto removeSlug = [&slug](DomainClaimsFile& file) { file.remove(slug); };
  co_await file_->update(std::move(removeSlug));
}

asio::awaitable<bool> DomainClaimStore::setWorktreeLabel(
    std::string label, std::string slug, AppID app,
    std::optional<WorktreeLabelReservation> reservation) {
  auto setLabel = [&](DomainClaimsFile& file) {
    return setWorktreeLabelIn(file, label, slug, app, reservation);
  };
  co_return co_await file_->update(IfUndecodable::skip, std::move(setLabel));
}

asio::awaitable<bool> DomainClaimStore::commit(DomainClaims claims,
                                               std::vector<std::string> released,
                                               DomainClaims asRead) {
  if (claims.empty() && released.empty()) {
    co_return true;
  }
  auto applyIfOwnersHeld = [&](DomainClaimsFile& file) {
    return commitIn(file, claims, released, asRead);
  };
  co_return co_await file_->update(IfUndecodable::skip, std::move(applyIfOwnersHeld));
}

}  // namespace pierwick
