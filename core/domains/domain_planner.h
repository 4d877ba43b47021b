// DomainPlanner: decides, for every registered app and git worktree copy, which local host names
// it gets, which domain claims that takes, and what stands in the way. One pure function over
// values: it reads no file, keeps nothing between calls and cannot fail; every problem becomes a
// DomainIssue on the app concerned. Routes always follow an app's approved routing surface; a
// current surface that differs only becomes the app's pending review.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/domain_naming.h"
#include "core/domains/route_plan.h"

namespace pierwick {

namespace DomainPlanner {

// The domains server answers "pierwick--check.test" itself, before any route, to tell that it
// is the one listening: no app may take that slug.
inline constexpr std::string_view checkSlug = DomainNaming::checkHostLabel;

// `inputs` in the registry's order (the first of two apps with one slug claims it); `claims` and
// `unreadable` as the claims store read them; `now` stamps new claims.
DomainPlanResult plan(const std::vector<DomainPlanInput>& inputs, const DomainClaims& claims,
                      const std::set<std::string>& unreadable, const ClaimPolicy& policy,
                      std::int64_t httpsPort, RecordDate now);

// "https://" and the host, with ":<port>" unless the port is 443.
std::string publicURL(std::string_view host, std::int64_t httpsPort);

}  // namespace DomainPlanner

}  // namespace pierwick
