#include "core/domains/domain_claim.h"

#include "core/base/json.h"

namespace pierwick {
namespace {

std::optional<AppID> appOrNone(const json& object) {
  const auto found = object.find("app");
  if (found == object.end() || !found->is_string()) {
    return std::nullopt;
  }
  const std::optional<Uuid> uuid = Uuid::parse(found->get_ref<const std::string&>());
  return uuid ? std::optional(AppID{*uuid}) : std::nullopt;
}

std::string requiredText(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    throw DecodeError("missing text \"" + std::string(key) + "\"");
  }
  return found->get<std::string>();
}

}  // namespace

const WorktreeLabelReservation& WorktreeLabelReservation::placeholder() {
  static const WorktreeLabelReservation empty{};
  return empty;
}

void to_json(json& value, const WorktreeLabelReservation& reservation) {
  value = json{{"path", reservation.path},
               {"commonDir", reservation.commonDir},
               {"admin", reservation.admin},
               {"reservedAt", recordDateText(reservation.reservedAt)}};
  putOptional(value, "app", reservation.app);
}

void from_json(const json& value, WorktreeLabelReservation& reservation) {
  if (!value.is_object()) {
    throw DecodeError("a worktree label's reservation is an object");
  }
  reservation.path = requiredText(value, "path");
  reservation.commonDir = requiredText(value, "commonDir");
  const auto admin = value.find("admin");
  reservation.admin = admin != value.end() && admin->is_string() ? admin->get<std::string>() : "";
  reservation.app = appOrNone(value);
  reservation.reservedAt = recordDateOrDistantPast(value, "reservedAt");
}

void to_json(json& value, const DomainClaim& claim) {
  value = json{{"app", claim.app},
               {"projectPath", claim.projectPath},
               {"claimedAt", recordDateText(claim.claimedAt)},
               {"worktreeLabels", claim.worktreeLabels}};
}

void from_json(const json& value, DomainClaim& claim) {
  if (!value.is_object()) {
    throw DecodeError("a domain claim is an object");
  }
  const std::optional<AppID> app = appOrNone(value);
  if (!app) {
    throw DecodeError("a domain claim names its app by UUID");
  }
  claim.app = *app;
  claim.projectPath = requiredText(value, "projectPath");
  claim.claimedAt = recordDateOrDistantPast(value, "claimedAt");
  claim.worktreeLabels.clear();
  const auto labels = value.find("worktreeLabels");
  if (labels == value.end() || !labels->is_object()) {
    return;
  }
  for (const auto& [label, entry] : labels->items()) {
    try {
      claim.worktreeLabels.emplace(label, entry.get<WorktreeLabelReservation>());
    } catch (const DecodeError&) {
      // The label stays held, by a reservation that names no worktree.
      claim.worktreeLabels.emplace(label, WorktreeLabelReservation::placeholder());
    }
  }
}

}  // namespace pierwick
