#include "proxy/program_outcome.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include <asio/this_coro.hpp>

#include "core/base/pierwick_error.h"
#include "core/base/text_trim.h"

namespace pierwick {
namespace {

constexpr std::size_t outputLimit = 64 * 1024;

// A memory file holding `bytes`, read from its start by whoever opens its /proc path: input
// reaches the child without a file on disk.
int memoryFileHolding(const std::string& bytes) {
  const int file = ::memfd_create("pierwick-input", MFD_CLOEXEC);
  if (file < 0) {
    throw PierwickError::posix("memfd_create", errno);
  }
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t count = ::write(file, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno != EINTR) {
      const int errorNumber = errno;
      ::close(file);
      throw PierwickError::posix("write input", errorNumber);
    }
    written += count > 0 ? static_cast<std::size_t>(count) : 0;
  }
  return file;
}

std::shared_ptr<SpawnedProcess> start(const asio::any_io_executor& executor,
                                      const std::vector<std::string>& argv,
                                      const Environment& environment,
                                      const std::optional<std::string>& input) {
  if (!input) {
    return ProcessLauncher::launch(executor, argv, "/", environment);
  }
  const int file = memoryFileHolding(*input);
  try {
    auto process = ProcessLauncher::launchReading(executor, argv, "/", environment,
                                                  "/proc/self/fd/" + std::to_string(file));
    ::close(file);
    return process;
  } catch (...) {
    ::close(file);
    throw;
  }
}

}  // namespace

std::string ProgramOutcome::trimmedOutput() const {
  std::string_view text = output;
  for (std::size_t before = text.size() + 1; text.size() != before;) {
    before = text.size();
    text = trimSpaces(text);
    text.remove_prefix(leadingLineBreakLength(text));
    text.remove_suffix(trailingLineBreakLength(text));
  }
  return std::string(text);
}

asio::awaitable<ProgramOutcome> runToEnd(std::vector<std::string> argv, Environment environment,
                                         std::optional<std::string> input) {
  const std::shared_ptr<SpawnedProcess> process =
      start(co_await asio::this_coro::executor, argv, environment, input);
  std::string output;
  auto collect = [&output](std::string_view bytes) {
    output.append(bytes.substr(0, outputLimit - std::min(outputLimit, output.size())));
  };
  const std::optional<ExitStatus> exit = co_await process->waitForExit(std::move(collect));
  if (!exit) {
    throw PierwickError(PierwickError::Code::ioError,
                        argv.front() + " ended without an exit status");
  }
  co_return ProgramOutcome{*exit, std::move(output)};
}

}  // namespace pierwick
