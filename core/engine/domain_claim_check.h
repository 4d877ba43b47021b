// The check that an app may use a domain slug, made before its configuration or its routing is
// approved: the slug must be free, the app's own, or left behind by an earlier registration of
// the same folder; and while the claims file cannot be read, no slug passes that a damaged entry
// or a damaged copy might hold.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/identifiers.h"
#include "core/domains/domain_claim_store.h"
#include "core/engine/app_runtime.h"
#include "core/model/registered_app.h"

namespace pierwick {

// What the check reads of "domains.json".
struct DomainClaimsView {
  DomainClaims claims;
  std::set<std::string> unreadableSlugs;
  std::vector<std::filesystem::path> unreadableCopies;  // oldest first
};

asio::awaitable<DomainClaimsView> readDomainClaims(DomainClaimStore& store);

// Returns when `app` (registered as `registration`) may use `slug`, or when it asks for none.
// Otherwise throws PierwickError domainConflict naming the slug's owner (an app of `apps`, or "a
// removed app") with details {"slug", "owner"}, or, for a slug no readable claim holds while
// the file is damaged, the unreadable-claim or claims-unavailable sentence with {"slug"}. Paths
// under `home` are written with "~".
void checkDomainClaim(const AppID& app, const RegisteredApp& registration,
                      const std::optional<std::string>& slug, const DomainClaimsView& claims,
                      const std::map<AppID, AppRuntime>& apps, std::string_view home);

}  // namespace pierwick
