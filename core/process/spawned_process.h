// SpawnedProcess: the one handle the engine holds on a started process group (a service, an
// action, a tool). Its output, its exit and the end of its output arrive on one stream with one
// consumer; the group can be signalled without reaching a process that merely inherited the
// pid; a process on a pseudo-terminal takes input, a new window size and echo changes.
//
// Only ProcessLauncher creates one. Reading and reaping happen on a strand of the executor it
// is given, driven by the descriptor and a pidfd: nothing polls. They go on after the handle is
// dropped, so the child is always reaped and never blocks on a full pipe; dropping the handle
// neither stops the child nor closes the descriptor.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/base/identifiers.h"
#include "core/platform/process_table.h"
#include "core/process/exit_status.h"
#include "core/process/sandbox_spec.h"

namespace pierwick {

struct ProcessIO;

class SpawnedProcess {
public:
  // Output waiting for the consumer is bounded: at most this many chunks of up to 64 KiB. While
  // they wait the descriptor is not read, so the kernel's pipe throttles the child.
  static constexpr std::size_t queuedChunkLimit = 16;
  static constexpr std::size_t chunkSize = 65536;

  // Takes over `outputDescriptor` (non-blocking, close-on-exec) and starts reading and watching
  // for the exit at once, so nothing is lost. A sandboxed process is reported to the
  // sandboxed-process observer when it starts and once it has been reaped.
  static std::shared_ptr<SpawnedProcess> start(const asio::any_io_executor& executor,
                                               std::int32_t pid, RunID runID, int outputDescriptor,
                                               bool writable, std::optional<SandboxSpec> sandbox);
  ~SpawnedProcess();
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  const RunID& runID() const { return runID_; }
  std::int32_t pid() const { return pid_; }
  // Always the pid: the child leads a session and group of its own.
  std::int32_t pgid() const { return pid_; }
  // Taken right after the spawn; start time 0 when the process had already gone.
  const ProcessBirth& birth() const { return birth_; }

  // The next signal: output chunks in read order, `RunEndOfOutput` after the last of them, and
  // `RunExit` once, anywhere among them. Nothing once both exit and end of output have come.
  // One consumer only; when its wait is cancelled the stream ends for it and whatever comes
  // later is discarded.
  asio::awaitable<std::optional<RunSignal>> next();
  // The consumer is done: later output is read and discarded.
  void stopListening();

  // Sends `signal` to the group, unless the group is gone and its id may belong to others now.
  void signal(int signal) const;
  // Writes all of `bytes` as terminal input, waiting without blocking any thread while the
  // terminal's buffer is full (a child that reads slowly). Writes go out whole, one after
  // another in the order they were asked for. Throws PierwickError (ioError) for a pipe-mode
  // process, when the output is or gets shut down before every byte went out (part of them may
  // have), or when the system call fails. A cancelled caller stops waiting; its bytes still go
  // out in their turn.
  asio::awaitable<void> write(std::string bytes);
  // Terminal size and echo. Throw PierwickError (ioError) for a pipe-mode process, once the
  // output has been shut down, or when the system call fails.
  void resize(std::uint16_t columns, std::uint16_t rows);
  void setEcho(bool on);
  // Stops reading now: end of output follows at once. For a stop, so that a descendant holding
  // the output open cannot hold the stream open.
  void closeOutput();
  bool hasExited() const;
  // When output was last read; the creation time until the first read.
  std::chrono::steady_clock::time_point lastOutputAt() const;

  // Reads the stream to its end, handing output to `onOutput`; the exit status, or nothing when
  // the stream ended without one. Uses the stream's one consumer.
  asio::awaitable<std::optional<ExitStatus>> waitForExit(
      std::function<void(std::string_view)> onOutput = {});

private:
  SpawnedProcess(std::int32_t pid, RunID runID, ProcessBirth birth, std::shared_ptr<ProcessIO> io)
      : pid_(pid), runID_(runID), birth_(std::move(birth)), io_(std::move(io)) {}

  std::int32_t pid_;
  RunID runID_;
  ProcessBirth birth_;
  std::shared_ptr<ProcessIO> io_;
};

}  // namespace pierwick
