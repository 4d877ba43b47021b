// LocalAction: one of the user's personal actions of a project, kept in the project's library
// entry (never in the project's files); LossyList: how the stored list is read, so that one
// damaged or outdated element costs that element only and never the whole list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/duration.h"
#include "core/base/json.h"
#include "core/config/action_config.h"
#include "core/trust/fingerprint.h"

namespace pierwick {

struct LocalAction {
  std::string name;
  std::optional<std::string> title;
  ActionKind kind = ActionOpen{};
  std::vector<std::string> needs;
  std::optional<ConfirmPolicy> confirm;
  std::optional<Duration> timeout;  // positive, whole milliseconds
  // The fingerprint of the inputs the user approved; a change elsewhere makes it stale.
  std::optional<ActionFingerprint> approved;

  // "2m", "90s" or "1500ms": the largest unit that divides the whole milliseconds.
  static std::string encodeTimeout(Duration timeout);
  bool operator==(const LocalAction&) const = default;
};

// Reading fails with a DecodeError whose text says why ("an action needs exactly one of 'run' or
// 'open'", "bad duration '45'"); a list read through LossyList drops such an element silently.
void to_json(json& value, const LocalAction& action);
void from_json(const json& value, LocalAction& action);

template <class Element>
struct LossyList {
  std::vector<Element> elements;  // those that could be read, in stored order

  // Throws DecodeError only when `value` is not an array.
  static LossyList read(const json& value) {
    if (!value.is_array()) {
      throw DecodeError("expected an array");
    }
    LossyList list;
    for (const json& element : value) {
      try {
        list.elements.push_back(element.get<Element>());
      } catch (const std::exception&) {
        // Skipped: the next save writes the list without it.
      }
    }
    return list;
  }
};

// The personal actions under a library entry's "actions": none when the value is absent or not
// an array at all.
std::vector<LocalAction> readLocalActions(const json* value);

}  // namespace pierwick
