// The sandbox denial monitor.
#include "core/sandbox/sandbox_denial_monitor.h"

#include <grp.h>
#include <unistd.h>

#include <array>
#include <exception>
#include <fstream>

#include "core/base/cancellation.h"
#include "core/base/json.h"
#include "core/base/logger.h"
#include "core/platform/user_account.h"
#include "core/sandbox/folder_grant.h"
#include "core/sandbox/process_lines.h"

namespace pierwick {

namespace {

const Logger logger("sandbox");

// Runs one of the monitor's background tasks to its end. Cancelling is how the monitor ends
// them; any other failure would vanish into a task nobody awaits, so it is logged here.
asio::awaitable<void> loggingFailure(asio::awaitable<void> body, const char* what) {
  try {
    co_await std::move(body);
  } catch (const std::exception& error) {
    if (!isCancellation(std::current_exception())) {
      logger.fault("the denial monitor's {} failed: {}", what, error.what());
    }
  }
}

}  // namespace

std::shared_ptr<SandboxDenialMonitor> SandboxDenialMonitor::create(
    const asio::any_io_executor& executor, Sources sources, bool isAdmin, EngineClock& clock) {
  return std::shared_ptr<SandboxDenialMonitor>(
      new SandboxDenialMonitor(executor, std::move(sources), isAdmin, clock));
}

SandboxDenialMonitor::SandboxDenialMonitor(const asio::any_io_executor& executor, Sources sources,
                                           bool isAdmin, EngineClock& clock)
    : Actor(executor),
      executor_(executor),
      sources_(std::move(sources)),
      isAdmin_(isAdmin),
      clock_(clock) {}

SandboxDenialMonitor::~SandboxDenialMonitor() {
  // No step can run on the strand any more: each holds the monitor while it runs.
  if (lines_) {
    lines_->stop();
  }
}

std::string SandboxDenialMonitor::seenKey(const SandboxDenial& denial) {
  std::string key;
  if (!denial.location) {
    key = "path:" + denial.path;
  } else if (denial.location->kind == ProtectedLocation::Kind::blocked) {
    key = "blocked:" + denial.location->name;
  } else {
    key = denial.location->grantRoot.value_or(denial.path);
  }
  return key + "|" + std::string(operationName(denial.operation));
}

std::string SandboxDenialMonitor::pendingKey(const AppID& app, const std::string& path,
                                             SandboxDenial::Operation operation) {
  return app.description() + "|" + resolvedPath(path) + "|" + std::string(operationName(operation));
}

asio::awaitable<void> SandboxDenialMonitor::setRunning(AppID app, std::int64_t count) {
  auto step = [this, app, count] { setRunningOnStrand(app, count); };
  co_await onStrand(std::move(step));
}

asio::awaitable<void> SandboxDenialMonitor::appStarted(AppID app) {
  auto step = [this, app] {
    const auto found = running_.find(app);
    setRunningOnStrand(app, (found == running_.end() ? 0 : found->second) + 1);
  };
  co_await onStrand(std::move(step));
}

asio::awaitable<void> SandboxDenialMonitor::appStopped(AppID app) {
  auto step = [this, app] {
    const auto found = running_.find(app);
    const std::int64_t count = found == running_.end() ? 0 : found->second;
    setRunningOnStrand(app, count > 0 ? count - 1 : 0);
  };
  co_await onStrand(std::move(step));
}

asio::awaitable<void> SandboxDenialMonitor::ingestOutputLine(std::string line, AppID app) {
  // Most output reports nothing; only lines that may are worth a hop onto the strand.
  if (!SandboxDenialParser::mayReportDenial(
          std::string_view(line).substr(0, maximumLogLineBytes))) {
    co_return;
  }
  auto step = [this, line = std::move(line), app] { ingestOnStrand(line, app); };
  co_await onStrand(std::move(step));
}

asio::awaitable<void> SandboxDenialMonitor::handleLogEvent(std::string line) {
  auto step = [this, line = std::move(line)] { handleLogEventOnStrand(line); };
  co_await onStrand(std::move(step));
}

asio::awaitable<bool> SandboxDenialMonitor::isReading() {
  auto step = [this] { return reader_.has_value(); };
  co_return co_await onStrand(std::move(step));
}

void SandboxDenialMonitor::setRunningOnStrand(const AppID& app, std::int64_t count) {
  const auto found = running_.find(app);
  const std::int64_t old = found == running_.end() ? 0 : found->second;
  if (count < 1) {
    running_.erase(app);
  } else {
    running_[app] = count;
  }
  if (count > 0 && old == 0) {
    seen_[app].clear();
    startReader();
  } else if (count == 0 && old > 0) {
    stopReader();
  }
}

void SandboxDenialMonitor::startReader() {
  if (stopper_) {
    stopper_->cancel();
    stopper_.reset();
    ++stopperGeneration_;
  }
  if (!isAdmin_ || reader_ || !sources_.logStream) {
    return;
  }
  lines_ = sources_.logStream(executor_);
  reader_.emplace(executor_, loggingFailure(readLines(weak_from_this(), lines_), "journal reader"));
}

void SandboxDenialMonitor::stopReader() {
  if (!running_.empty() || !reader_) {
    return;
  }
  if (stopper_) {
    stopper_->cancel();
  }
  const std::uint64_t generation = ++stopperGeneration_;
  stopper_.emplace(executor_,
                   loggingFailure(stopLater(weak_from_this(), clock_, generation), "reader stop"));
}

void SandboxDenialMonitor::finishStop(std::uint64_t stopperGeneration) {
  // A stopper cancelled after its sleep had already ended must not stop a kept reader.
  if (stopperGeneration != stopperGeneration_ || !running_.empty()) {
    return;
  }
  if (reader_) {
    reader_->cancel();
    reader_.reset();
  }
  if (lines_) {
    std::exchange(lines_, nullptr)->stop();
  }
  stopper_.reset();
}

asio::awaitable<void> SandboxDenialMonitor::readLines(std::weak_ptr<SandboxDenialMonitor> monitor,
                                                      std::shared_ptr<LineSource> lines) {
  // One line at a time: the next is read only once this one is handled, so a busy monitor holds
  // the journal back rather than queueing its lines.
  while (true) {
    std::optional<std::string> line = co_await lines->next();
    if (!line) {
      co_return;
    }
    const std::shared_ptr<SandboxDenialMonitor> self = monitor.lock();
    if (self) {
      co_await self->handleLogEvent(std::move(*line));
    }
  }
}

asio::awaitable<void> SandboxDenialMonitor::stopLater(std::weak_ptr<SandboxDenialMonitor> monitor,
                                                      EngineClock& clock,
                                                      std::uint64_t generation) {
  co_await clock.sleepFor(readerLinger);
  const std::shared_ptr<SandboxDenialMonitor> self = monitor.lock();
  if (!self) {
    co_return;
  }
  auto step = [self, generation] { self->finishStop(generation); };
  co_await self->onStrand(std::move(step));
}

asio::awaitable<void> SandboxDenialMonitor::holdReport(std::weak_ptr<SandboxDenialMonitor> monitor,
                                                       EngineClock& clock, std::string key,
                                                       std::uint64_t generation) {
  co_await clock.sleepFor(appReportHold);
  const std::shared_ptr<SandboxDenialMonitor> self = monitor.lock();
  if (!self) {
    co_return;
  }
  auto step = [self, key = std::move(key), generation] { self->releaseHeld(key, generation); };
  co_await self->onStrand(std::move(step));
}

void SandboxDenialMonitor::releaseHeld(const std::string& key, std::uint64_t generation) {
  const auto found = pending_.find(key);
  if (found == pending_.end() || found->second.generation != generation) {
    return;
  }
  SandboxDenial denial = std::move(found->second.denial);
  pending_.erase(found);
  deliver(std::move(denial));
}

void SandboxDenialMonitor::handleLogEventOnStrand(const std::string& line) {
  const auto event = SandboxDenialParser::parseAuditEvent(line, domains_);
  if (!event) {
    return;
  }
  // The pid may have gone to another program since: a name that is neither the logged one nor
  // a shortening of it means the event is about someone else.
  if (const auto current = sources_.processName(event->pid)) {
    if (!current->starts_with(event->process) && !event->process.starts_with(*current)) {
      return;
    }
  }
  const auto app = sources_.appForProcess(event->pid);
  if (!app) {
    return;
  }
  std::optional<ProtectedLocation> location;
  if (event->operation != SandboxDenial::Operation::other) {
    location = sources_.classify(event->path, *app);
  }
  SandboxDenial denial{SandboxDenial::Evidence::system,
                       *app,
                       event->path,
                       event->operation,
                       event->process,
                       std::chrono::system_clock::now(),
                       std::move(location)};
  const auto held = pending_.find(pendingKey(*app, event->path, event->operation));
  if (held != pending_.end()) {
    held->second.task.cancel();
    pending_.erase(held);
  }
  deliver(std::move(denial));
}

void SandboxDenialMonitor::ingestOnStrand(const std::string& line, const AppID& app) {
  const auto reported = SandboxDenialParser::parseAppReported(line);
  if (!reported || !reported->path.starts_with("/")) {
    return;
  }
  const auto policy = sources_.runPolicy(app);
  if (!policy) {
    return;
  }
  const auto access = reported->operation == SandboxDenial::Operation::write
                          ? SandboxPolicy::Access::write
                          : SandboxPolicy::Access::read;
  if (policy->allows(reported->path, access)) {
    return;  // refused by the file's owner, not by the sandbox
  }
  auto location = sources_.classify(reported->path, app);
  if (location && location->canGrant()) {
    SandboxDenial denial{SandboxDenial::Evidence::appReported,
                         app,
                         reported->path,
                         reported->operation,
                         "",
                         std::chrono::system_clock::now(),
                         std::move(location)};
    const auto seen = seen_.find(app);
    if (seen != seen_.end() && seen->second.contains(seenKey(denial))) {
      return;
    }
    std::string key = pendingKey(app, reported->path, reported->operation);
    if (pending_.contains(key)) {
      return;
    }
    // Held briefly: the kernel's own record of the same refusal, when it comes, says more.
    const std::uint64_t generation = ++heldGeneration_;
    Task<void> task(executor_, loggingFailure(holdReport(weak_from_this(), clock_, key, generation),
                                              "held report"));
    pending_.emplace(std::move(key), Held{std::move(task), generation, std::move(denial)});
    return;
  }
  deliver(SandboxDenial{SandboxDenial::Evidence::appReported, app, reported->path,
                        reported->operation, "", std::chrono::system_clock::now(), std::nullopt});
}

void SandboxDenialMonitor::deliver(SandboxDenial denial) {
  const std::string key = seenKey(denial);
  std::set<std::string>& seen = seen_[denial.app];
  if (seen.contains(key)) {
    return;
  }
  const Duration now = clock_.now();
  auto [found, inserted] = windows_.try_emplace(denial.app, Window{now, 0});
  Window& current = found->second;
  if (now - current.start >= window) {
    current = Window{now, 0};
  }
  if (current.count >= denialsPerWindow) {
    return;
  }
  seen.insert(key);
  ++current.count;
  denials_.send(std::move(denial));
}

std::optional<std::string> SandboxDenialMonitor::currentProcessName(std::int32_t pid) {
  if (pid <= 0) {
    return std::nullopt;
  }
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!comm || !std::getline(comm, name)) {
    return std::nullopt;
  }
  return name;
}

bool SandboxDenialMonitor::isAdminUser() {
  static const bool admin = [] {
    const uid_t uid = getuid();
    if (uid == 0) {
      return true;
    }
    const std::optional<UserAccount> user = currentUserAccount();
    if (!user) {
      return false;
    }
    std::array<gid_t, 64> groups{};
    int count = static_cast<int>(groups.size());
    if (getgrouplist(user->name.c_str(), getgid(), groups.data(), &count) < 0) {
      return false;
    }
    for (const char* name : {"adm", "systemd-journal", "sudo"}) {
      const group* readers = getgrnam(name);
      if (readers == nullptr) {
        continue;
      }
      for (int index = 0; index < count; ++index) {
        if (groups[static_cast<std::size_t>(index)] == readers->gr_gid) {
          return true;
        }
      }
    }
    return false;
  }();
  return admin;
}

std::shared_ptr<LineSource> SandboxDenialMonitor::defaultLogStream(
    const asio::any_io_executor& executor) {
  const std::vector<std::string> arguments = {"/usr/bin/journalctl", "--follow",
                                              "--output=json",       "--since=now",
                                              "--no-pager",          "_TRANSPORT=audit"};
  return ProcessLines::start(executor, arguments, {{"PATH", "/usr/bin:/bin"}});
}

}  // namespace pierwick
