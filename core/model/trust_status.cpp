#include "core/model/trust_status.h"

#include <array>
#include <string>

#include "core/base/json.h"

namespace pierwick {

namespace {

constexpr std::array trustStatuses = {TrustStatus::trusted, TrustStatus::notReviewed,
                                      TrustStatus::reviewRequired};

}  // namespace

std::string_view text(TrustStatus status) {
  switch (status) {
    case TrustStatus::trusted:
      return "trusted";
    case TrustStatus::notReviewed:
      return "notReviewed";
    case TrustStatus::reviewRequired:
      return "reviewRequired";
  }
  return "notReviewed";
}

void to_json(json& value, TrustStatus status) { value = text(status); }

void from_json(const json& value, TrustStatus& status) {
  const auto& name = value.get_ref<const std::string&>();
  for (const TrustStatus candidate : trustStatuses) {
    if (text(candidate) == name) {
      status = candidate;
      return;
    }
  }
  throw DecodeError("unknown trust status \"" + name + "\"");
}

}  // namespace pierwick
