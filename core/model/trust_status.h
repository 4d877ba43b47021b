// TrustStatus: whether the configuration in force of an app is approved, as snapshots publish it.
#pragma once

#include <string_view>

#include "core/base/json_fwd.h"

namespace pierwick {

enum class TrustStatus { trusted, notReviewed, reviewRequired };

// "trusted", "notReviewed", "reviewRequired": the JSON text.
std::string_view text(TrustStatus status);

// Reads only the three texts, letter case included; any other text is a DecodeError naming it.
void to_json(json& value, TrustStatus status);
void from_json(const json& value, TrustStatus& status);

}  // namespace pierwick
