// ProcessLines: the output of a program, line by line. The program starts through
// ProcessLauncher (pipes, errors discarded, a new session) and its output is taken from the
// process's bounded stream only as fast as the reader asks for lines: while the reader is busy
// nothing more is read, and the full pipe makes the program wait. A line longer than
// `maximumLogLineBytes` is dropped whole, and so is an unterminated last line.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "core/process/process_launcher.h"
#include "core/sandbox/line_source.h"

namespace pierwick {

class ProcessLines final : public LineSource {
public:
  // Starts `argv` in "/" with exactly `environment`. A program that cannot start gives a source
  // that has already ended; the reason is logged.
  static std::shared_ptr<ProcessLines> start(const asio::any_io_executor& executor,
                                             const std::vector<std::string>& argv,
                                             const Environment& environment);

  asio::awaitable<std::optional<std::string>> next() override;
  // SIGTERM to the program's group, and its output shut down at once.
  void stop() override;

  // The program's pid, or nothing when it did not start.
  std::optional<std::int32_t> pid() const;

private:
  explicit ProcessLines(std::shared_ptr<SpawnedProcess> process) : process_(std::move(process)) {}

  void take(std::string_view bytes);

  const std::shared_ptr<SpawnedProcess> process_;  // none when the start failed
  // Touched only by the one reader.
  std::deque<std::string> lines_;  // cut from the last chunk, not yet handed out
  std::string partial_;            // bytes after the last line feed
  bool droppingLongLine_ = false;  // until the next line feed
};

}  // namespace pierwick
