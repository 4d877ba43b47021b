#include "core/process/line_splitter.h"

#include "core/platform/process_table.h"

namespace pierwick {

std::vector<std::string> LineSplitter::feed(std::string_view chunk) {
  std::vector<std::string> lines;
  while (!chunk.empty()) {
    const std::size_t end = chunk.find_first_of("\r\n");
    pending.append(chunk.substr(0, end));
    if (end == std::string_view::npos) {
      break;
    }
    if (!pending.empty()) {
      lines.push_back(validUTF8(pending));
      pending.clear();
    }
    chunk.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  if (pending.empty()) {
    return std::nullopt;
  }
  std::string line = validUTF8(pending);
  pending.clear();
  return line;
}

}  // namespace pierwick
