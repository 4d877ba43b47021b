#include "core/hotkeys/key_modifier.h"

#include "core/base/json.h"

#include <string>

namespace pierwick {

std::string_view rawValue(KeyModifier modifier) {
  switch (modifier) {
    case KeyModifier::control:
      return "control";
    case KeyModifier::option:
      return "option";
    case KeyModifier::shift:
      return "shift";
    case KeyModifier::command:
      return "command";
  }
  return "control";
}

std::optional<KeyModifier> keyModifierFromRaw(std::string_view text) {
  for (const KeyModifier modifier : allKeyModifiers) {
    if (rawValue(modifier) == text) {
      return modifier;
    }
  }
  return std::nullopt;
}

std::string_view symbol(KeyModifier modifier) {
  switch (modifier) {
    case KeyModifier::control:
      return "⌃";
    case KeyModifier::option:
      return "⌥";
    case KeyModifier::shift:
      return "⇧";
    case KeyModifier::command:
      return "⌘";
  }
  return "⌃";
}

void to_json(json& value, const KeyModifier& modifier) { value = std::string(rawValue(modifier)); }

void from_json(const json& value, KeyModifier& modifier) {
  const std::string text = value.get<std::string>();
  const std::optional<KeyModifier> parsed = keyModifierFromRaw(text);
  if (!parsed) {
    throw DecodeError("unknown modifier key \"" + text + "\"");
  }
  modifier = *parsed;
}

}  // namespace pierwick
