#include "core/config/config_watcher.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <set>

#include <asio/post.hpp>

#include "core/base/logger.h"
#include "core/base/pierwick_error.h"

namespace pierwick {
namespace {

// What replaces, creates, removes, rewrites or touches a file in a folder. Editors save by
// writing a new file and renaming it over the old one, which arrives as moved-to. Setting only a
// file's modification time (a touch that keeps the access time) arrives as a modify event, not
// as attrib.
constexpr std::uint32_t folderEvents =
    IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB | IN_MODIFY;

const Logger logger("config");

ConfigWatcher::FileSignature signatureOf(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return {};
  }
  return {true, status.st_mtim.tv_sec, status.st_mtim.tv_nsec, status.st_size, status.st_ino};
}

}  // namespace

std::shared_ptr<ConfigWatcher> ConfigWatcher::create(const asio::any_io_executor& executor,
                                                     std::filesystem::path directory,
                                                     std::vector<std::string> fileNames,
                                                     Duration debounce,
                                                     std::function<void()> onChange) {
  return std::shared_ptr<ConfigWatcher>(new ConfigWatcher(
      executor, std::move(directory), std::move(fileNames), debounce, std::move(onChange)));
}

ConfigWatcher::ConfigWatcher(const asio::any_io_executor& executor, std::filesystem::path directory,
                             std::vector<std::string> fileNames, Duration debounce,
                             std::function<void()> onChange)
    : strand_(asio::make_strand(executor)),
      directory_(std::move(directory)),
      fileNames_(std::move(fileNames)),
      debounce_(debounce),
      onChange_(std::move(onChange)),
      debounceTimer_(strand_),
      eventBuffer_(std::make_shared<std::vector<char>>(64 * 1024)) {}

// The last reference is gone, so no handler can be running: stop in place.
ConfigWatcher::~ConfigWatcher() { stopOnStrand(); }

template <class Body>
void ConfigWatcher::runOnStrand(Body body) {
  if (strand_.running_in_this_thread()) {
    body();
    return;
  }
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  asio::post(strand_, [&body, &finished] {
    body();
    finished.set_value();
  });
  done.get();
}

void ConfigWatcher::start() {
  runOnStrand([self = shared_from_this()] { self->startOnStrand(); });
}

void ConfigWatcher::stop() {
  runOnStrand([self = shared_from_this()] { self->stopOnStrand(); });
}

void ConfigWatcher::startOnStrand() {
  if (running_) {
    return;
  }
  running_ = true;
  const int descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (descriptor < 0) {
    logger.error("could not watch {}: {}", directory_.string(),
                 PierwickError::posix("inotify_init1", errno).message());
  } else {
    events_.emplace(strand_, descriptor);
    folderWatch_ = inotify_add_watch(descriptor, directory_.c_str(), folderEvents | IN_ONLYDIR);
    if (folderWatch_ >= 0) {
      watchedNames_[folderWatch_] = fileNames_;
    }
  }
  signature_ = currentSignatures();
  rearmLinkTargets();
  if (events_) {
    readEvents();
  }
}

void ConfigWatcher::stopOnStrand() {
  running_ = false;
  ++checkGeneration_;
  debounceTimer_.cancel();
  // Closing the inotify descriptor drops every watch and ends the pending read.
  events_.reset();
  watchedNames_.clear();
  folderWatch_ = -1;
}

// A watched name that is a symbolic link is followed to its target, whose folder is watched for
// the target's name. Run again after every event, since a link may now point elsewhere.
void ConfigWatcher::rearmLinkTargets() {
  if (!events_) {
    return;
  }
  std::map<std::filesystem::path, std::set<std::string>> targets;
  for (const std::string& name : fileNames_) {
    std::error_code error;
    const std::filesystem::path linked = directory_ / name;
    if (!std::filesystem::is_symlink(linked, error)) {
      continue;
    }
    const std::filesystem::path target = std::filesystem::weakly_canonical(linked, error);
    if (!error && target.has_parent_path()) {
      targets[target.parent_path()].insert(target.filename().string());
    }
  }
  for (auto entry = watchedNames_.begin(); entry != watchedNames_.end();) {
    if (entry->first == folderWatch_) {
      entry->second = fileNames_;
      ++entry;
      continue;
    }
    inotify_rm_watch(events_->native_handle(), entry->first);
    entry = watchedNames_.erase(entry);
  }
  for (const auto& [folder, names] : targets) {
    const int watch = inotify_add_watch(events_->native_handle(), folder.c_str(),
                                        folderEvents | IN_ONLYDIR | IN_MASK_ADD);
    if (watch < 0) {
      continue;
    }
    // A target in the watched folder itself adds its name to the folder watch's names.
    std::vector<std::string>& interesting = watchedNames_[watch];
    interesting.insert(interesting.end(), names.begin(), names.end());
  }
}

void ConfigWatcher::readEvents() {
  events_->async_read_some(
      asio::buffer(*eventBuffer_),
      [weak = weak_from_this(), buffer = eventBuffer_](std::error_code error, std::size_t bytes) {
        const std::shared_ptr<ConfigWatcher> self = weak.lock();
        if (!self || error || !self->running_ || !self->events_) {
          return;
        }
        self->handleEvents(bytes);
        self->readEvents();
      });
}

void ConfigWatcher::handleEvents(std::size_t byteCount) {
  bool relevant = false;
  std::size_t offset = 0;
  while (offset + sizeof(inotify_event) <= byteCount) {
    inotify_event event{};
    std::memcpy(&event, eventBuffer_->data() + offset, sizeof event);
    const char* nameStart = eventBuffer_->data() + offset + sizeof event;
    const std::string name(nameStart, strnlen(nameStart, event.len));
    offset += sizeof event + event.len;
    if (event.mask & IN_Q_OVERFLOW) {
      relevant = true;
      continue;
    }
    const auto watched = watchedNames_.find(event.wd);
    if (watched != watchedNames_.end() &&
        std::ranges::find(watched->second, name) != watched->second.end()) {
      relevant = true;
    }
  }
  if (relevant) {
    rearmLinkTargets();
    scheduleCheck();
  }
}

void ConfigWatcher::scheduleCheck() {
  const std::uint64_t generation = ++checkGeneration_;
  debounceTimer_.expires_after(debounce_.toChrono());
  debounceTimer_.async_wait([weak = weak_from_this(), generation](std::error_code error) {
    const std::shared_ptr<ConfigWatcher> self = weak.lock();
    if (self && !error && self->checkGeneration_ == generation) {
      self->check();
    }
  });
}

void ConfigWatcher::check() {
  if (!running_) {
    return;
  }
  std::vector<FileSignature> current = currentSignatures();
  if (current == signature_) {
    return;
  }
  signature_ = std::move(current);
  onChange_();
}

std::vector<ConfigWatcher::FileSignature> ConfigWatcher::currentSignatures() const {
  std::vector<FileSignature> signatures;
  signatures.reserve(fileNames_.size());
  for (const std::string& name : fileNames_) {
    signatures.push_back(signatureOf(directory_ / name));
  }
  return signatures;
}

}  // namespace pierwick
