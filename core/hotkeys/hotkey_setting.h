// HotkeySetting: the launchpad's global hotkey as the settings store it: off, or a key combination
// (KeyCombo: a key code and a set of modifiers). JSON: the text "off", or {"keyCode": n,
// "modifiers": ["option", "command"]} with the modifiers written in their fixed order.
#pragma once

#include <cstdint>
#include <set>
#include <variant>

#include "core/base/json_fwd.h"
#include "core/hotkeys/key_modifier.h"

namespace pierwick {

struct KeyCombo {
  std::uint16_t keyCode = 0;
  std::set<KeyModifier> modifiers;  // iterates control, option, shift, command
  bool operator==(const KeyCombo&) const = default;
};

struct HotkeyOff {
  bool operator==(const HotkeyOff&) const = default;
};

using HotkeySetting = std::variant<HotkeyOff, KeyCombo>;

void to_json(json& value, const KeyCombo& combo);
// Both keys required; an unknown modifier is a DecodeError.
void from_json(const json& value, KeyCombo& combo);
void to_json(json& value, const HotkeySetting& setting);
// Refuses a combination without command, control or option: "a hotkey needs ⌘, ⌃ or ⌥".
void from_json(const json& value, HotkeySetting& setting);

}  // namespace pierwick
