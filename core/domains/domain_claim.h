// DomainClaim: which app holds a domain slug across restarts and processes, and the worktree
// labels its git worktrees hold under that slug. These are the records of "domains.json", read
// leniently: only the app and its folder identify a claim, only a reservation's path and common
// git folder identify it; any other field that does not read takes its default.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/base/identifiers.h"
#include "core/base/json_fwd.h"
#include "core/domains/record_date.h"

namespace pierwick {

struct WorktreeLabelReservation {
  std::optional<AppID> app;  // the app registered for the worktree, when one is recorded
  std::string path;          // the worktree's folder
  std::string commonDir;     // its repository's common git folder
  std::string admin;         // its git admin folder
  RecordDate reservedAt = distantPast;

  // Holds a label whose entry does not read; the next write stores these empty fields.
  static const WorktreeLabelReservation& placeholder();
  bool operator==(const WorktreeLabelReservation&) const = default;
};

struct DomainClaim {
  AppID app;
  std::string projectPath;
  RecordDate claimedAt = distantPast;
  std::map<std::string, WorktreeLabelReservation> worktreeLabels;
  bool operator==(const DomainClaim&) const = default;
};

void to_json(json& value, const WorktreeLabelReservation& reservation);
void from_json(const json& value, WorktreeLabelReservation& reservation);
void to_json(json& value, const DomainClaim& claim);
void from_json(const json& value, DomainClaim& claim);

}  // namespace pierwick
