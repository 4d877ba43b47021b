#include "core/process/spawned_process.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "core/base/one_shot.h"
#include "core/base/pierwick_error.h"
#include "core/base/waiter.h"
#include "core/process/sandboxed_process_observer.h"

namespace pierwick {
namespace {

// The stream between the reader and reaper on one side and the one consumer on the other. Output
// is bounded; the exit and the end of output always get through, so that a consumer that stops
// reading output never hides the end of the run.
struct SignalQueue {
  std::mutex mutex;
  std::deque<RunSignal> items;
  std::size_t queuedOutputs = 0;
  bool exitSent = false;
  bool eofSent = false;
  bool consumerGone = false;
  bool closing = false;  // closeOutput asked the reader to stop
  WaiterPointer<std::optional<RunSignal>> consumer;
  WaiterPointer<std::monostate> reader;  // waiting for room

  bool hasRoom() const {
    return consumerGone || closing || queuedOutputs < SpawnedProcess::queuedChunkLimit;
  }

  // Called with the mutex held; the reader resumes on its own strand later.
  void wakeReader() {
    if (reader) {
      std::exchange(reader, nullptr)->resume(std::monostate{});
    }
  }

  void push(RunSignal signal) {
    std::unique_lock lock(mutex);
    const bool isOutput = std::holds_alternative<RunOutput>(signal);
    if (std::holds_alternative<RunExit>(signal)) {
      exitSent = true;
    } else if (std::holds_alternative<RunEndOfOutput>(signal)) {
      eofSent = true;
    }
    if (consumerGone) {
      return;
    }
    if (consumer && items.empty()) {
      WaiterPointer<std::optional<RunSignal>> waiting = std::exchange(consumer, nullptr);
      lock.unlock();
      waiting->resume(std::move(signal));
      return;
    }
    items.push_back(std::move(signal));
    if (isOutput) {
      ++queuedOutputs;
    }
  }

  void abandon() {
    std::lock_guard lock(mutex);
    consumerGone = true;
    items.clear();
    queuedOutputs = 0;
    wakeReader();
  }
};

}  // namespace

namespace {

// The executor under a caller's strand. Reading and reaping get a strand of their own: on the
// caller's strand they would wait whenever the caller is busy, and the child with them.
template <class Strand>
const Strand* strandIn(const asio::any_io_executor& executor) {
  // target() of Asio 1.22 does not check the type itself.
  return executor.target_type() == typeid(Strand) ? executor.target<Strand>() : nullptr;
}

asio::any_io_executor withoutStrand(const asio::any_io_executor& executor) {
  if (const auto* strand = strandIn<asio::strand<asio::any_io_executor>>(executor)) {
    return strand->get_inner_executor();
  }
  if (const auto* strand = strandIn<asio::strand<asio::io_context::executor_type>>(executor)) {
    return strand->get_inner_executor();
  }
  if (const auto* strand = strandIn<asio::strand<asio::thread_pool::executor_type>>(executor)) {
    return strand->get_inner_executor();
  }
  return executor;
}

}  // namespace

struct ProcessIO {
  ProcessIO(const asio::any_io_executor& executor, std::int32_t childPid, int descriptor,
            bool isWritable)
      : strand(asio::make_strand(withoutStrand(executor))),
        pid(childPid),
        writable(isWritable),
        fd(descriptor),
        output(strand, descriptor),
        lastRead(std::chrono::steady_clock::now()) {}

  asio::strand<asio::any_io_executor> strand;
  const std::int32_t pid;
  const bool writable;
  const std::shared_ptr<SignalQueue> queue = std::make_shared<SignalQueue>();
  std::function<void()> onReap;

  // Held by write, resize and echo changes for their whole system call, and by the reader while
  // it closes the descriptor, so that none of them ever uses a closed or reused descriptor.
  std::mutex stateMutex;
  bool fdOpen = true;
  const int fd;
  asio::posix::stream_descriptor output;  // touched only on `strand`

  // Terminal input waiting for its turn, and whether a writer is sending it; touched only on
  // `strand`. One writer at a time, so that two writes never interleave.
  struct PendingInput {
    std::string bytes;
    OneShot<void> written;
  };
  std::deque<PendingInput> input;
  bool writing = false;

  mutable std::mutex lastReadMutex;
  std::chrono::steady_clock::time_point lastRead;
};

namespace {

asio::awaitable<void> waitForRoom(const std::shared_ptr<SignalQueue>& queue) {
  auto park =
      [queue](const WaiterPointer<std::monostate>& waiter) -> std::optional<std::monostate> {
    if (queue->hasRoom()) {
      return std::monostate{};
    }
    queue->reader = waiter;
    return std::nullopt;
  };
  auto unpark = [queue](const WaiterPointer<std::monostate>& waiter) {
    if (queue->reader != waiter) {
      return false;
    }
    queue->reader = nullptr;
    return true;
  };
  co_await waitFor<std::monostate>(queue, std::move(park), std::move(unpark));
}

bool isClosing(const std::shared_ptr<SignalQueue>& queue) {
  std::lock_guard lock(queue->mutex);
  return queue->closing;
}

bool hasRoom(const std::shared_ptr<SignalQueue>& queue) {
  std::lock_guard lock(queue->mutex);
  return queue->hasRoom();
}

asio::awaitable<void> readOutput(std::shared_ptr<ProcessIO> io) {
  std::vector<char> buffer(SpawnedProcess::chunkSize);
  bool ended = false;
  while (!ended) {
    co_await waitForRoom(io->queue);
    if (isClosing(io->queue)) {
      break;
    }
    const auto [error] =
        co_await io->output.async_wait(asio::posix::stream_descriptor::wait_read,
                                       asio::experimental::as_tuple(asio::use_awaitable));
    if (isClosing(io->queue) || (error && error != asio::error::operation_aborted)) {
      break;
    }
    // One readiness event drains what is there, as long as the consumer keeps up.
    while (hasRoom(io->queue)) {
      const ssize_t count = ::read(io->fd, buffer.data(), buffer.size());
      if (count > 0) {
        {
          std::lock_guard lock(io->lastReadMutex);
          io->lastRead = std::chrono::steady_clock::now();
        }
        io->queue->push(RunOutput{std::string(buffer.data(), static_cast<std::size_t>(count))});
        continue;
      }
      if (count < 0 && errno == EINTR) {
        continue;
      }
      // End of file, or EIO from a terminal whose other side every process has closed.
      ended = count == 0 || errno != EAGAIN;
      break;
    }
  }
  {
    std::lock_guard lock(io->stateMutex);
    io->fdOpen = false;
    std::error_code ignored;
    io->output.close(ignored);
  }
  io->queue->push(RunEndOfOutput{});
}

void finishExit(const std::shared_ptr<ProcessIO>& io, ExitStatus status) {
  if (io->onReap) {
    io->onReap();
  }
  io->queue->push(RunExit{status});
}

// The status of a child that has ended, or nothing while it runs. A child that cannot be
// waited for (reaped elsewhere, or not ours) counts as killed.
std::optional<ExitStatus> tryReap(std::int32_t pid) {
  while (true) {
    int status = 0;
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    if (result == pid) {
      return ExitStatus::fromWaitStatus(status);
    }
    if (result == 0) {
      return std::nullopt;
    }
    if (errno != EINTR) {
      return ExitStatus::signaled(SIGKILL);
    }
  }
}

asio::awaitable<void> reapChild(std::shared_ptr<ProcessIO> io) {
  // A zombie still has a pidfd; only a pid reaped elsewhere (or never ours) has none.
  const int pidDescriptor = openPidDescriptor(io->pid);
  if (pidDescriptor >= 0) {
    asio::posix::stream_descriptor exitWatch(io->strand, pidDescriptor);
    while (true) {
      co_await exitWatch.async_wait(asio::posix::stream_descriptor::wait_read,
                                    asio::experimental::as_tuple(asio::use_awaitable));
      if (std::optional<ExitStatus> status = tryReap(io->pid)) {
        finishExit(io, *status);
        co_return;
      }
    }
  }
  if (std::optional<ExitStatus> status = tryReap(io->pid)) {
    finishExit(io, *status);
    co_return;
  }
  // Out of descriptors: a thread of its own waits, rather than polling.
  OneShot<int> reaped;
  std::thread([pid = io->pid, reaped] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped.resolve(status);
  }).detach();
  const int status = co_await reaped.wait();
  finishExit(io, ExitStatus::fromWaitStatus(status));
}

PierwickError terminalClosed() {
  return PierwickError(PierwickError::Code::ioError, "the process's terminal is closed");
}

bool isOutputOpen(ProcessIO& io) {
  std::lock_guard lock(io.stateMutex);
  return io.fdOpen;
}

// Sends the queued input in order, waiting on the descriptor while the terminal is full.
asio::awaitable<void> writeInput(std::shared_ptr<ProcessIO> io) {
  while (!io->input.empty()) {
    ProcessIO::PendingInput next = std::move(io->input.front());
    io->input.pop_front();
    if (!isOutputOpen(*io)) {
      next.written.fail(std::make_exception_ptr(terminalClosed()));
      continue;
    }
    const auto [error, count] = co_await asio::async_write(
        io->output, asio::buffer(next.bytes), asio::experimental::as_tuple(asio::use_awaitable));
    if (!error) {
      next.written.resolve();
    } else if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor) {
      // closeOutput cancelled the descriptor, or the reader closed it at the end of output.
      next.written.fail(std::make_exception_ptr(terminalClosed()));
    } else {
      next.written.fail(
          std::make_exception_ptr(PierwickError::posix("write to terminal", error.value())));
    }
  }
  io->writing = false;
}

[[noreturn]] void throwNoTerminal(bool input) {
  throw PierwickError(PierwickError::Code::ioError, input ? "this process has no terminal input"
                                                          : "this process has no terminal");
}

[[noreturn]] void throwClosed() { throw terminalClosed(); }

}  // namespace

std::shared_ptr<SpawnedProcess> SpawnedProcess::start(const asio::any_io_executor& executor,
                                                      std::int32_t pid, RunID runID,
                                                      int outputDescriptor, bool writable,
                                                      std::optional<SandboxSpec> sandbox) {
  const std::optional<ProcInfo> info = ProcInfo::lookup(pid);
  ProcessBirth birth = info ? info->birth : ProcessBirth{pid, 0, 0, ""};
  auto io = std::make_shared<ProcessIO>(executor, pid, outputDescriptor, writable);
  if (SandboxedProcessObserver* observer = sandboxedProcessObserver(); observer && sandbox) {
    observer->sandboxedProcessStarted(pid, sandbox->app);
    io->onReap = [observer, pid] { observer->sandboxedProcessReaped(pid); };
  }
  asio::co_spawn(io->strand, readOutput(io), asio::detached);
  asio::co_spawn(io->strand, reapChild(io), asio::detached);
  return std::shared_ptr<SpawnedProcess>(new SpawnedProcess(pid, runID, std::move(birth), io));
}

SpawnedProcess::~SpawnedProcess() { io_->queue->abandon(); }

namespace {

// The next signal when one is ready, taken under the queue's mutex.
std::optional<std::optional<RunSignal>> takeReady(SignalQueue& queue) {
  if (!queue.items.empty()) {
    RunSignal front = std::move(queue.items.front());
    queue.items.pop_front();
    if (std::holds_alternative<RunOutput>(front)) {
      --queue.queuedOutputs;
      queue.wakeReader();
    }
    return std::optional<RunSignal>(std::move(front));
  }
  if ((queue.exitSent && queue.eofSent) || queue.consumerGone) {
    return std::optional<RunSignal>();
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<std::optional<RunSignal>> SpawnedProcess::next() {
  const std::shared_ptr<SignalQueue> queue = io_->queue;
  using Result = std::optional<RunSignal>;
  {
    // A consumer that is behind takes what is queued without a round through the executor.
    std::unique_lock lock(queue->mutex);
    if (std::optional<Result> ready = takeReady(*queue)) {
      lock.unlock();
      co_return std::move(*ready);
    }
  }
  auto park = [queue](const WaiterPointer<Result>& waiter) -> std::optional<Result> {
    if (std::optional<Result> ready = takeReady(*queue)) {
      return ready;
    }
    queue->consumer = waiter;
    return std::nullopt;
  };
  auto unpark = [queue](const WaiterPointer<Result>& waiter) {
    if (queue->consumer != waiter) {
      return false;
    }
    // A consumer that gave up ends the stream for good; the reader must not wait for it.
    queue->consumer = nullptr;
    queue->consumerGone = true;
    queue->items.clear();
    queue->queuedOutputs = 0;
    queue->wakeReader();
    return true;
  };
  co_return co_await waitFor<Result>(queue, std::move(park), std::move(unpark));
}

void SpawnedProcess::stopListening() { io_->queue->abandon(); }

void SpawnedProcess::signal(int signal) const {
  bool groupLives = birth_.isAlive();
  if (!groupLives) {
    // The root is gone. A member counts only while it is in the run's session and was born no
    // earlier than the root: a reused group id then never gets the signal.
    for (const std::int32_t member : groupMemberPIDs(pid_)) {
      const std::optional<ProcInfo> info = ProcInfo::lookup(member);
      if (!info || info->isZombie || info->sid != pid_) {
        continue;
      }
      const bool bornAfterRoot =
          birth_.startSec == 0 || std::pair(info->birth.startSec, info->birth.startUsec) >=
                                      std::pair(birth_.startSec, birth_.startUsec);
      if (bornAfterRoot) {
        groupLives = true;
        break;
      }
    }
  }
  if (groupLives) {
    ::kill(-pid_, signal);
  }
}

asio::awaitable<void> SpawnedProcess::write(std::string bytes) {
  if (!io_->writable) {
    throwNoTerminal(true);
  }
  OneShot<void> written;
  asio::post(io_->strand, [io = io_, bytes = std::move(bytes), written]() mutable {
    io->input.push_back(ProcessIO::PendingInput{std::move(bytes), std::move(written)});
    if (!io->writing) {
      io->writing = true;
      asio::co_spawn(io->strand, writeInput(io), asio::detached);
    }
  });
  co_await written.wait();
}

void SpawnedProcess::resize(std::uint16_t columns, std::uint16_t rows) {
  if (!io_->writable) {
    throwNoTerminal(false);
  }
  std::lock_guard lock(io_->stateMutex);
  if (!io_->fdOpen) {
    throwClosed();
  }
  const winsize size{.ws_row = rows, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
  if (::ioctl(io_->fd, TIOCSWINSZ, &size) != 0) {
    throw PierwickError::posix("resize terminal", errno);
  }
}

void SpawnedProcess::setEcho(bool on) {
  if (!io_->writable) {
    throwNoTerminal(false);
  }
  std::lock_guard lock(io_->stateMutex);
  if (!io_->fdOpen) {
    throwClosed();
  }
  termios settings{};
  if (::tcgetattr(io_->fd, &settings) != 0) {
    throw PierwickError::posix("read terminal settings", errno);
  }
  if (on) {
    settings.c_lflag |= (ECHO | ECHONL);
  } else {
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  }
  if (::tcsetattr(io_->fd, TCSANOW, &settings) != 0) {
    throw PierwickError::posix("change terminal settings", errno);
  }
}

void SpawnedProcess::closeOutput() {
  {
    std::lock_guard lock(io_->stateMutex);
    if (!io_->fdOpen) {
      return;
    }
    io_->fdOpen = false;
  }
  {
    std::lock_guard lock(io_->queue->mutex);
    io_->queue->closing = true;
    io_->queue->wakeReader();
  }
  asio::post(io_->strand, [io = io_] {
    std::error_code ignored;
    io->output.cancel(ignored);
  });
}

bool SpawnedProcess::hasExited() const {
  std::lock_guard lock(io_->queue->mutex);
  return io_->queue->exitSent;
}

std::chrono::steady_clock::time_point SpawnedProcess::lastOutputAt() const {
  std::lock_guard lock(io_->lastReadMutex);
  return io_->lastRead;
}

asio::awaitable<std::optional<ExitStatus>> SpawnedProcess::waitForExit(
    std::function<void(std::string_view)> onOutput) {
  std::optional<ExitStatus> status;
  while (std::optional<RunSignal> signal = co_await next()) {
    if (const auto* output = std::get_if<RunOutput>(&*signal)) {
      if (onOutput) {
        onOutput(output->bytes);
      }
    } else if (const auto* exit = std::get_if<RunExit>(&*signal)) {
      status = exit->status;
    }
  }
  co_return status;
}

}  // namespace pierwick
