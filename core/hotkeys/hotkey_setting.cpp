#include "core/hotkeys/hotkey_setting.h"

#include <string>
#include <vector>

#include "core/base/json.h"

namespace pierwick {

namespace {

bool hasCommandControlOrOption(const KeyCombo& combo) {
  return combo.modifiers.contains(KeyModifier::command) ||
         combo.modifiers.contains(KeyModifier::control) ||
         combo.modifiers.contains(KeyModifier::option);
}

}  // namespace

void to_json(json& value, const KeyCombo& combo) {
  json modifiers = json::array();
  for (const KeyModifier modifier : combo.modifiers) {
    modifiers.push_back(modifier);
  }
  value = json{{"keyCode", combo.keyCode}, {"modifiers", std::move(modifiers)}};
}

void from_json(const json& value, KeyCombo& combo) {
  combo.keyCode = getRequired<std::uint16_t>(value, "keyCode");
  const auto modifiers = getRequired<std::vector<KeyModifier>>(value, "modifiers");
  combo.modifiers = std::set<KeyModifier>(modifiers.begin(), modifiers.end());
}

void to_json(json& value, const HotkeySetting& setting) {
  if (const auto* combo = std::get_if<KeyCombo>(&setting)) {
    value = *combo;
  } else {
    value = "off";
  }
}

void from_json(const json& value, HotkeySetting& setting) {
  if (value.is_string() && value.get<std::string>() == "off") {
    setting = HotkeyOff{};
    return;
  }
  KeyCombo combo = value.get<KeyCombo>();
  if (!hasCommandControlOrOption(combo)) {
    throw DecodeError("a hotkey needs ⌘, ⌃ or ⌥");
  }
  setting = std::move(combo);
}

}  // namespace pierwick
