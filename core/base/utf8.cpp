#include "core/base/utf8.h"

namespace pierwick {

bool isValidUTF8(std::string_view text) {
  const auto* byte = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = byte + text.size();
  while (byte < end) {
    const unsigned char lead = *byte;
    if (lead < 0x80) {
      ++byte;
      continue;
    }
    int continuations = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuations = 2;
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuations = 3;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    if (end - byte <= continuations || byte[1] < low || byte[1] > high) {
      return false;
    }
    for (int index = 2; index <= continuations; ++index) {
      if (byte[index] < 0x80 || byte[index] > 0xBF) {
        return false;
      }
    }
    byte += continuations + 1;
  }
  return true;
}

}  // namespace pierwick
