// SandboxDenialMonitor: notices when the sandbox refuses a sandboxed app a file, so the user can
// be offered a folder grant. It reads two sources: the kernel's Landlock audit records in
// journald, followed only while a sandboxed app runs (and 10 seconds after, so a quick restart
// keeps the reader) and only for a user who may read the journal; and the "Permission denied"
// lines apps print themselves, which the engine hands in. It attributes each event to an app,
// names the place, drops repeats, lets through at most 50 denials per app per minute and
// publishes them on `denials`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/base/actor.h"
#include "core/base/engine_clock.h"
#include "core/base/task.h"
#include "core/sandbox/bounded_stream.h"
#include "core/sandbox/line_source.h"
#include "core/sandbox/sandbox_denial.h"
#include "core/sandbox/sandbox_policy.h"

namespace pierwick {

class SandboxDenialMonitor final : public Actor,
                                   public std::enable_shared_from_this<SandboxDenialMonitor> {
public:
  struct Sources {
    // The app whose sandbox a process belongs to (the sandboxed process index).
    std::function<std::optional<AppID>(std::int32_t pid)> appForProcess;
    // Names the place a denied path lies in, for an app.
    std::function<std::optional<ProtectedLocation>(const std::string& path, const AppID& app)>
        classify;
    // The policy an app's processes run under; nothing when it is not sandboxed.
    std::function<std::optional<SandboxPolicy>(const AppID& app)> runPolicy;
    // Starts a fresh source of journal lines.
    std::function<std::shared_ptr<LineSource>(const asio::any_io_executor& executor)> logStream =
        defaultLogStream;
    // The current name of a process, or nothing when it cannot be read.
    std::function<std::optional<std::string>(std::int32_t pid)> processName = currentProcessName;
  };

  static constexpr std::size_t bufferedDenials = 500;
  static constexpr int denialsPerWindow = 50;
  static constexpr Duration window = Duration::seconds(60);
  static constexpr Duration appReportHold = Duration::seconds(2);
  static constexpr Duration readerLinger = Duration::seconds(10);

  static std::shared_ptr<SandboxDenialMonitor> create(const asio::any_io_executor& executor,
                                                      Sources sources, bool isAdmin,
                                                      EngineClock& clock);
  // Ends the journal reader: its program must not outlive the monitor that wanted its lines.
  ~SandboxDenialMonitor();

  const BoundedStream<SandboxDenial>& denials() const { return denials_; }

  // The app's count of running sandboxed processes, as the process index reports it.
  asio::awaitable<void> setRunning(AppID app, std::int64_t count);
  asio::awaitable<void> appStarted(AppID app);
  asio::awaitable<void> appStopped(AppID app);
  // One output line of a sandboxed process of `app`.
  asio::awaitable<void> ingestOutputLine(std::string line, AppID app);
  // One line of the journal.
  asio::awaitable<void> handleLogEvent(std::string line);
  // Whether the journal reader is running: for tests and diagnostics.
  asio::awaitable<bool> isReading();

  // /proc/<pid>/comm, or nothing.
  static std::optional<std::string> currentProcessName(std::int32_t pid);
  // Whether this user may read the journal's audit records: root, or a member of adm,
  // systemd-journal or sudo. Computed once.
  static bool isAdminUser();
  // `journalctl --follow --output=json` for audit records from now on, through ProcessLauncher.
  // Its lines are read one at a time as the monitor handles them: a monitor that falls behind
  // holds journalctl back instead of queueing its output.
  static std::shared_ptr<LineSource> defaultLogStream(const asio::any_io_executor& executor);

  static std::string seenKey(const SandboxDenial& denial);
  static std::string pendingKey(const AppID& app, const std::string& path,
                                SandboxDenial::Operation operation);

private:
  SandboxDenialMonitor(const asio::any_io_executor& executor, Sources sources, bool isAdmin,
                       EngineClock& clock);

  void setRunningOnStrand(const AppID& app, std::int64_t count);
  void startReader();
  void stopReader();
  void finishStop(std::uint64_t stopperGeneration);
  void deliver(SandboxDenial denial);
  void handleLogEventOnStrand(const std::string& line);
  void ingestOnStrand(const std::string& line, const AppID& app);
  void releaseHeld(const std::string& key, std::uint64_t generation);

  static asio::awaitable<void> readLines(std::weak_ptr<SandboxDenialMonitor> monitor,
                                         std::shared_ptr<LineSource> lines);
  static asio::awaitable<void> stopLater(std::weak_ptr<SandboxDenialMonitor> monitor,
                                         EngineClock& clock, std::uint64_t generation);
  static asio::awaitable<void> holdReport(std::weak_ptr<SandboxDenialMonitor> monitor,
                                          EngineClock& clock, std::string key,
                                          std::uint64_t generation);

  struct Held {
    Task<void> task;
    std::uint64_t generation;
    SandboxDenial denial;
  };
  struct Window {
    Duration start;
    int count = 0;
  };

  asio::any_io_executor executor_;
  Sources sources_;
  const bool isAdmin_;
  EngineClock& clock_;
  BoundedStream<SandboxDenial> denials_{bufferedDenials};

  // Touched only on the strand.
  std::map<AppID, std::int64_t> running_;
  std::optional<Task<void>> reader_;
  std::shared_ptr<LineSource> lines_;  // what reader_ reads
  std::optional<Task<void>> stopper_;
  std::uint64_t stopperGeneration_ = 0;
  std::map<AppID, std::set<std::string>> seen_;
  std::map<std::string, Held> pending_;
  std::uint64_t heldGeneration_ = 0;
  std::map<AppID, Window> windows_;
  SandboxDenialParser::Domains domains_;
};

}  // namespace pierwick
