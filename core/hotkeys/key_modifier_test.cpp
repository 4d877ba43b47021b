// Tests of the hotkey modifiers' order, stored names and symbols.
#include "core/hotkeys/key_modifier.h"
#include "core/base/json.h"

#include <set>

#include <gtest/gtest.h>

namespace pierwick {
namespace {

TEST(KeyModifier, SortsInTheFixedOrderWithItsSymbols) {
  const std::set<KeyModifier> chosen = {KeyModifier::command, KeyModifier::shift,
                                        KeyModifier::control};
  std::string symbols;
  for (const KeyModifier modifier : chosen) {
    symbols += symbol(modifier);
  }
  EXPECT_EQ(symbols, "⌃⇧⌘");
  EXPECT_LT(KeyModifier::control, KeyModifier::option);
  EXPECT_LT(KeyModifier::shift, KeyModifier::command);
}

TEST(KeyModifier, ReadsOnlyItsExactRawTexts) {
  for (const KeyModifier modifier : allKeyModifiers) {
    const json encoded = modifier;
    EXPECT_EQ(encoded.get<KeyModifier>(), modifier);
    EXPECT_EQ(keyModifierFromRaw(rawValue(modifier)), modifier);
  }
  EXPECT_EQ(json(KeyModifier::option), "option");
  for (const char* text : {"Control", "cmd", "", "alt", "COMMAND"}) {
    EXPECT_FALSE(keyModifierFromRaw(text).has_value()) << text;
  }
  EXPECT_THROW(json("Control").get<KeyModifier>(), DecodeError);
}

}  // namespace
}  // namespace pierwick
