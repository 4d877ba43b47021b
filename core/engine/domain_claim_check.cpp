#include "core/engine/domain_claim_check.h"

#include "core/domains/domain_issue.h"

namespace pierwick {

namespace {

PierwickError conflict(std::string message, PierwickError::Details details) {
  return PierwickError(PierwickError::Code::domainConflict, std::move(message), std::move(details));
}

}  // namespace

asio::awaitable<DomainClaimsView> readDomainClaims(DomainClaimStore& store) {
  DomainClaimsView view;
  view.claims = co_await store.claims();
  view.unreadableSlugs = co_await store.unreadableSlugs();
  view.unreadableCopies = co_await store.unreadableCopies();
  co_return view;
}

void checkDomainClaim(const AppID& app, const RegisteredApp& registration,
                      const std::optional<std::string>& slug, const DomainClaimsView& claims,
                      const std::map<AppID, AppRuntime>& apps, std::string_view home) {
  if (!slug) {
    return;
  }
  const auto claimed = claims.claims.find(*slug);
  if (claimed != claims.claims.end()) {
    const DomainClaim& claim = claimed->second;
    if (claim.app == app) {
      return;
    }
    const auto owner = apps.find(claim.app);
    // A claim left by an earlier registration of the same folder does not block it.
    if (owner == apps.end() && claim.projectPath == registration.projectPath) {
      return;
    }
    const std::string ownerName =
        owner == apps.end() ? "a removed app" : appDisplayName(std::nullopt, owner->second);
    throw conflict("domain `" + *slug + "` belongs to " + ownerName + " (" +
                       withHomeAbbreviated(claim.projectPath, home) +
                       "); set another `domain:`, or release or transfer it first",
                   {{"slug", *slug}, {"owner", claim.app.description()}});
  }
  if (claims.unreadableSlugs.contains(*slug)) {
    throw conflict(message(DomainIssue{SlugReservedByUnreadableClaim{*slug}}, home),
                   {{"slug", *slug}});
  }
  if (!claims.unreadableCopies.empty()) {
    throw conflict(
        message(DomainIssue{ClaimsUnavailable{claims.unreadableCopies.front().string()}}, home),
        {{"slug", *slug}});
  }
}

}  // namespace pierwick
