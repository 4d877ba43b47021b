#include "core/git/git_text.h"

#include <cstdint>
#include <string_view>

#include "core/base/text_trim.h"
#include "core/base/utf8.h"
#include "core/state/atomic_write.h"

namespace pierwick::gitText {
namespace {

// A HEAD or ".git" file is one short line; anything near this size is not one.
constexpr std::uint64_t sizeLimit = 64 * 1024;

}  // namespace

std::optional<std::string> readSmallTextFile(const std::filesystem::path& path) {
  auto bytes = readRegularFile(path, sizeLimit, SymbolicLinks::resolve);
  if (!bytes || !isValidUTF8(*bytes)) {
    return std::nullopt;
  }
  return std::move(*bytes);
}

std::string_view trimmedOfWhitespace(std::string_view text) {
  for (;;) {
    const std::string_view spaced = trimSpaces(text);
    const std::size_t leading = leadingLineBreakLength(spaced);
    const std::size_t trailing =
        spaced.size() > leading ? trailingLineBreakLength(spaced.substr(leading)) : 0;
    if (spaced.size() == text.size() && leading == 0 && trailing == 0) {
      return text;
    }
    text = spaced.substr(leading, spaced.size() - leading - trailing);
  }
}

}  // namespace pierwick::gitText
