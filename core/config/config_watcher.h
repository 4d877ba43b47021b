// ConfigWatcher: calls `onChange` once per burst of file-system activity on a few named files of
// one folder, and only when their metadata shows a change (a file appeared, disappeared, was
// replaced, resized or touched). The engine watches each app's configuration file and overlay
// this way, and its own shared state files, so that edits in an editor or by another process are
// picked up.
//
// It listens with inotify on the folder, never polling, and on the folder of the target of each
// watched name that is a symbolic link, so that a linked configuration is followed to its file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "core/base/duration.h"

namespace pierwick {

class ConfigWatcher : public std::enable_shared_from_this<ConfigWatcher> {
public:
  // What stat (following links) tells of one watched file; all zero when it cannot be examined.
  struct FileSignature {
    bool exists = false;
    std::int64_t mtimeSec = 0;
    std::int64_t mtimeNsec = 0;
    std::int64_t size = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileSignature&) const = default;
  };

  // Not yet watching: call start(). `onChange` runs on the watcher's strand, `debounce` after the
  // last event of a burst.
  static std::shared_ptr<ConfigWatcher> create(const asio::any_io_executor& executor,
                                               std::filesystem::path directory,
                                               std::vector<std::string> fileNames,
                                               Duration debounce, std::function<void()> onChange);
  ~ConfigWatcher();

  // Takes the baseline and arms the watches; returns once both are done. A second start does
  // nothing. A folder that does not exist leaves the watcher running but deaf until it is
  // stopped and started again.
  void start();
  // After stop returns, no onChange follows until the next start. Both may be called from any
  // thread that is not the only thread of the watcher's executor, and from inside onChange.
  void stop();

private:
  ConfigWatcher(const asio::any_io_executor& executor, std::filesystem::path directory,
                std::vector<std::string> fileNames, Duration debounce,
                std::function<void()> onChange);

  template <class Body>
  void runOnStrand(Body body);
  void startOnStrand();
  void stopOnStrand();
  void rearmLinkTargets();
  void readEvents();
  void handleEvents(std::size_t byteCount);
  void scheduleCheck();
  void check();
  std::vector<FileSignature> currentSignatures() const;

  asio::strand<asio::any_io_executor> strand_;
  const std::filesystem::path directory_;
  const std::vector<std::string> fileNames_;
  const Duration debounce_;
  const std::function<void()> onChange_;

  // Touched only on strand_.
  bool running_ = false;
  std::optional<asio::posix::stream_descriptor> events_;  // the inotify descriptor
  // Watch descriptor → the names that matter in that folder.
  std::map<int, std::vector<std::string>> watchedNames_;
  int folderWatch_ = -1;
  asio::steady_timer debounceTimer_;
  std::uint64_t checkGeneration_ = 0;
  std::vector<FileSignature> signature_;
  std::shared_ptr<std::vector<char>> eventBuffer_;
};

}  // namespace pierwick
