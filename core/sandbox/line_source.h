// LineSource: lines that come from outside (a program's output), handed out one at a time. A
// source reads ahead no more than a bounded amount, so a reader that falls behind holds back
// whatever writes the lines instead of letting them pile up in memory.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

namespace pierwick {

class LineSource {
public:
  virtual ~LineSource() = default;

  // The next line, without its line feed; nothing once the source has ended. One reader only.
  virtual asio::awaitable<std::optional<std::string>> next() = 0;
  // Ends the source and whatever feeds it; a waiting or later `next` then gives nothing (after
  // at most the lines already read). May be called from any thread, any number of times.
  virtual void stop() = 0;
};

}  // namespace pierwick
