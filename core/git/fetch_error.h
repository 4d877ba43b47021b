// FetchError: why a background git fetch failed, with the one sentence the views show for it,
// and FetchErrorClassifier, which reads that reason from git's failure output. Stored and
// compared, never thrown.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/json_fwd.h"

namespace pierwick {

struct FetchError {
  struct Auth {
    bool operator==(const Auth&) const = default;
  };
  struct Offline {
    bool operator==(const Offline&) const = default;
  };
  struct NotFound {
    bool operator==(const NotFound&) const = default;
  };
  struct Busy {
    bool operator==(const Busy&) const = default;
  };
  struct Timeout {
    bool operator==(const Timeout&) const = default;
  };
  struct Other {
    std::string summary;
    bool operator==(const Other&) const = default;
  };

  std::variant<Auth, Offline, NotFound, Busy, Timeout, Other> value;

  std::string message() const;
  // The user must act (sign in, fix access) before fetching again makes sense.
  bool needsUserAction() const;
  // Worth showing: a busy repository is not.
  bool isReportable() const;
  bool operator==(const FetchError&) const = default;
};

// Whether any of `fragments` occurs in `text`, case-sensitively; false for none.
bool containsAny(std::initializer_list<std::string_view> fragments, std::string_view text);

namespace FetchErrorClassifier {

// The reason in git's failure output (standard output and error together); never `timeout`.
FetchError classify(std::string_view output);

}  // namespace FetchErrorClassifier

void to_json(json& value, const FetchError& error);
// Exactly one case key: anything else throws DecodeError("Invalid number of keys found,
// expected one.").
void from_json(const json& value, FetchError& error);

}  // namespace pierwick
