// KeyModifier: the four modifier keys from which the launchpad's global hotkey is combined, in
// their fixed order, with their stored names and the symbols shown for them. A set of modifiers
// sorted ascending reads control, option, shift, command.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/base/json_fwd.h"

namespace pierwick {

enum class KeyModifier { control, option, shift, command };

inline constexpr std::array<KeyModifier, 4> allKeyModifiers = {
    KeyModifier::control, KeyModifier::option, KeyModifier::shift, KeyModifier::command};

// "control", "option", "shift", "command": the stored and JSON form.
std::string_view rawValue(KeyModifier modifier);
// The modifier of exactly one of the four raw texts (letter case matters), or nothing.
std::optional<KeyModifier> keyModifierFromRaw(std::string_view text);
// "⌃", "⌥", "⇧", "⌘".
std::string_view symbol(KeyModifier modifier);

void to_json(json& value, const KeyModifier& modifier);
void from_json(const json& value, KeyModifier& modifier);

}  // namespace pierwick
