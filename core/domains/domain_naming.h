// The fixed names of the local domains themselves, as opposed to the apps' names: the check host
// that the domains server always answers, which the set-up fetches to prove the whole chain.
#pragma once

#include <string_view>

namespace pierwick {

// "--" cannot come out of slugging an app's name, so no app's host collides with it.
inline constexpr std::string_view checkHostLabel = "pierwick--check";
inline constexpr std::string_view checkHostName = "pierwick--check.test";

}  // namespace pierwick
