// LineSplitter: cuts a tool's output into text lines as it arrives. CR and LF both end a line,
// so CR LF is one end and the carriage returns of progress meters end their lines too; empty
// lines are dropped, since what reads these lines wants their content.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pierwick {

struct LineSplitter {
  std::string pending;  // the bytes of the line not ended yet

  // The lines `chunk` ended, in order, decoded as UTF-8 with each invalid sequence replaced.
  std::vector<std::string> feed(std::string_view chunk);
  // The last line when the output ended without a line end; nothing otherwise.
  std::optional<std::string> finish();

  bool operator==(const LineSplitter&) const = default;
};

}  // namespace pierwick
