// The sandbox denial monitor.
#include "core/sandbox/sandbox_denial_monitor.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <thread>

#include "core/base/json.h"
#include "core/platform/user_account.h"
#include "core/sandbox/folder_grant.h"

extern char** environ;

namespace pierwick {

namespace {

template <class Body>
asio::awaitable<void> runBody(Body body) {
  body();
  co_return;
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
  auto body = [this, app, count] { setRunningOnStrand(app, count); };
  co_await onStrand(runBody(std::move(body)));
}

asio::awaitable<void> SandboxDenialMonitor::appStarted(AppID app) {
  auto body = [this, app] {
    const auto found = running_.find(app);
    setRunningOnStrand(app, (found == running_.end() ? 0 : found->second) + 1);
  };
  co_await onStrand(runBody(std::move(body)));
}

asio::awaitable<void> SandboxDenialMonitor::appStopped(AppID app) {
  auto body = [this, app] {
    const auto found = running_.find(app);
    const std::int64_t count = found == running_.end() ? 0 : found->second;
    setRunningOnStrand(app, count > 0 ? count - 1 : 0);
  };
  co_await onStrand(runBody(std::move(body)));
}

asio::awaitable<void> SandboxDenialMonitor::ingestOutputLine(std::string line, AppID app) {
  // Most output reports nothing; only lines that may are worth a hop onto the strand.
  if (!SandboxDenialParser::mayReportDenial(
          std::string_view(line).substr(0, maximumLogLineBytes))) {
    co_return;
  }
  auto body = [this, line = std::move(line), app] { ingestOnStrand(line, app); };
  co_await onStrand(runBody(std::move(body)));
}

asio::awaitable<void> SandboxDenialMonitor::handleLogEvent(std::string line) {
  auto body = [this, line = std::move(line)] { handleLogEventOnStrand(line); };
  co_await onStrand(runBody(std::move(body)));
}

asio::awaitable<bool> SandboxDenialMonitor::isReading() {
  auto body = [this]() -> asio::awaitable<bool> { co_return reader_.has_value(); };
  co_return co_await onStrand(body());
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
  LogLines source = sources_.logStream();
  stopLines_ = std::move(source.stop);
  reader_.emplace(executor_, readLines(weak_from_this(), std::move(source.lines)));
}

void SandboxDenialMonitor::stopReader() {
  if (!running_.empty() || !reader_) {
    return;
  }
  if (stopper_) {
    stopper_->cancel();
  }
  const std::uint64_t generation = ++stopperGeneration_;
  stopper_.emplace(executor_, stopLater(weak_from_this(), clock_, generation));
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
  if (stopLines_) {
    std::exchange(stopLines_, nullptr)();
  }
  stopper_.reset();
}

asio::awaitable<void> SandboxDenialMonitor::readLines(std::weak_ptr<SandboxDenialMonitor> monitor,
                                                      EventStream<std::string> lines) {
  while (true) {
    std::optional<std::string> line = co_await lines.next();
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
  auto body = [self, generation] { self->finishStop(generation); };
  co_await self->onStrand(runBody(std::move(body)));
}

asio::awaitable<void> SandboxDenialMonitor::holdReport(std::weak_ptr<SandboxDenialMonitor> monitor,
                                                       EngineClock& clock, std::string key,
                                                       std::uint64_t generation) {
  co_await clock.sleepFor(appReportHold);
  const std::shared_ptr<SandboxDenialMonitor> self = monitor.lock();
  if (!self) {
    co_return;
  }
  auto body = [self, key = std::move(key), generation] { self->releaseHeld(key, generation); };
  co_await self->onStrand(runBody(std::move(body)));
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
    Task<void> task(executor_, holdReport(weak_from_this(), clock_, key, generation));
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

SandboxDenialMonitor::LogLines SandboxDenialMonitor::defaultLogStream() {
  EventStream<std::string> lines;
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    lines.finish();
    return {lines, [] {}};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const char* arguments[] = {
      "/usr/bin/journalctl", "--follow",         "--output=json", "--since=now",
      "--no-pager",          "_TRANSPORT=audit", nullptr};
  const char* environment[] = {"PATH=/usr/bin:/bin", nullptr};
  pid_t pid = -1;
  const int failed =
      posix_spawn(&pid, arguments[0], &actions, &attributes, const_cast<char* const*>(arguments),
                  const_cast<char* const*>(environment));
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipeEnds[1]);
  if (failed != 0) {
    close(pipeEnds[0]);
    lines.finish();
    return {lines, [] {}};
  }
  // The reading thread owns the read end and reaps the tool; stopping signals the tool's group,
  // which ends its output and so the thread.
  std::thread([lines, descriptor = pipeEnds[0], pid] {
    std::string buffer;
    std::array<char, 65536> chunk{};
    while (true) {
      const ssize_t count = read(descriptor, chunk.data(), chunk.size());
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count <= 0) {
        break;
      }
      buffer.append(chunk.data(), static_cast<std::size_t>(count));
      std::size_t newline = 0;
      while ((newline = buffer.find('\n')) != std::string::npos) {
        if (newline <= maximumLogLineBytes) {
          lines.send(buffer.substr(0, newline));
        }
        buffer.erase(0, newline + 1);
      }
      if (buffer.size() > maximumLogLineBytes) {
        buffer.clear();  // a record this long is no audit record of ours
      }
    }
    close(descriptor);
    int status = 0;
    waitpid(pid, &status, 0);
    lines.finish();
  }).detach();
  return {lines, [pid] { kill(-pid, SIGTERM); }};
}

}  // namespace pierwick
