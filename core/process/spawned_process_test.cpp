// Tests of launching and following real processes: the order of output, exit and end of output,
// pseudo-terminals, the clean descriptor set, the bound on queued output, and launch failures.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "core/base/pierwick_error.h"
#include "core/base/task.h"
#include "core/process/process_launcher.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using test::runBlocking;
using ::testing::HasSubstr;

const Environment plainEnvironment{{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};

std::vector<std::string> shell(std::string script) { return {"/bin/sh", "-c", std::move(script)}; }

struct Transcript {
  std::string output;
  std::optional<ExitStatus> exit;
  int exits = 0;
  int ends = 0;
  bool outputAfterEnd = false;
};

// Reads the stream to its end and checks the order a consumer may rely on.
asio::awaitable<Transcript> transcriptOf(SpawnedProcess& process) {
  Transcript transcript;
  while (std::optional<RunSignal> signal = co_await process.next()) {
    if (const auto* output = std::get_if<RunOutput>(&*signal)) {
      transcript.outputAfterEnd |= transcript.ends > 0;
      EXPECT_LE(output->bytes.size(), SpawnedProcess::chunkSize);
      transcript.output += output->bytes;
    } else if (const auto* exit = std::get_if<RunExit>(&*signal)) {
      transcript.exit = exit->status;
      ++transcript.exits;
    } else {
      ++transcript.ends;
    }
  }
  co_return transcript;
}

// Whether the process exits within `limit`, watched through a pidfd without reaping it.
bool exitsWithin(std::int32_t pid, int limitMilliseconds) {
  const int descriptor = openPidDescriptor(pid);
  if (descriptor < 0) {
    return true;  // already reaped
  }
  pollfd ready{descriptor, POLLIN, 0};
  const bool exited = ::poll(&ready, 1, limitMilliseconds) == 1;
  ::close(descriptor);
  return exited;
}

TEST(SpawnedProcess, PipeChildGivesOutputEndAndExitInAValidOrder) {
  for (int round = 0; round < 20; ++round) {
    runBlocking(
        []() -> asio::awaitable<void> {
          const auto executor = co_await asio::this_coro::executor;
          const auto process =
              ProcessLauncher::launch(executor, shell("printf x; exit 3"), "/", plainEnvironment);
          const Transcript transcript = co_await transcriptOf(*process);
          EXPECT_EQ(transcript.output, "x");
          EXPECT_EQ(transcript.exit, ExitStatus::exited(3));
          EXPECT_EQ(transcript.exits, 1);
          EXPECT_EQ(transcript.ends, 1);
          EXPECT_FALSE(transcript.outputAfterEnd);
          EXPECT_TRUE(process->hasExited());
        }(),
        4);
  }
}

TEST(SpawnedProcess, ADescendantHoldingThePipeDelaysTheEndUntilCloseOutput) {
  runBlocking([]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const auto process = ProcessLauncher::launch(executor, shell("sleep 60 & echo started; exit 0"),
                                                 "/", plainEnvironment);
    std::string output;
    std::optional<ExitStatus> exit;
    while (!exit) {
      const std::optional<RunSignal> signal = co_await process->next();
      if (!signal || std::holds_alternative<RunEndOfOutput>(*signal)) {
        ADD_FAILURE() << "the output ended before the exit";
        co_return;
      }
      if (const auto* chunk = std::get_if<RunOutput>(&*signal)) {
        output += chunk->bytes;
      } else {
        exit = std::get<RunExit>(*signal).status;
      }
    }
    EXPECT_EQ(exit, ExitStatus::exited(0));
    // The sleep still holds the pipe: no end of output comes by itself.
    auto drain = [](std::shared_ptr<SpawnedProcess> held) -> asio::awaitable<Transcript> {
      co_return co_await transcriptOf(*held);
    };
    const Task<Transcript> rest(executor, drain(process));
    asio::steady_timer pause(executor, std::chrono::milliseconds(300));
    co_await pause.async_wait(asio::use_awaitable);
    EXPECT_FALSE(rest.isFinished());

    process->closeOutput();
    process->closeOutput();  // twice: still one end of output
    const Transcript transcript = co_await rest.result();
    output += transcript.output;
    const int ends = transcript.ends;
    EXPECT_EQ(transcript.exits, 0);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(output, "started\n");
    EXPECT_THROW(co_await process->write("x"), PierwickError);

    // The root is gone; its group lives on in the sleep, born after it in its session.
    const std::vector<std::int32_t> members = groupMemberPIDs(process->pgid());
    EXPECT_EQ(members.size(), 1U);
    if (members.empty()) {
      co_return;
    }
    process->signal(SIGKILL);
    EXPECT_TRUE(exitsWithin(members.front(), 10000));
  }());
}

TEST(SpawnedProcess, SigkillIsDescribedWithTheSystemsText) {
  runBlocking([]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const auto process =
        ProcessLauncher::launch(executor, {"/bin/sleep", "60"}, "/", plainEnvironment);
    const std::optional<ProcInfo> info = ProcInfo::lookup(process->pid());
    EXPECT_TRUE(info);
    if (!info) {
      co_return;
    }
    // Its own session and group, not ours.
    EXPECT_EQ(info->pgid, process->pid());
    EXPECT_EQ(info->sid, process->pid());
    EXPECT_NE(info->pgid, ::getpgrp());
    EXPECT_EQ(process->birth(), info->birth);

    process->signal(SIGKILL);
    const std::optional<ExitStatus> status = co_await process->waitForExit();
    EXPECT_TRUE(status);
    if (!status) {
      co_return;
    }
    EXPECT_EQ(*status, ExitStatus::signaled(9));
    EXPECT_EQ(status->description(), "killed by signal 9 (Killed)");
    EXPECT_FALSE(status->isSuccess());
    // The group is gone: nothing is sent, whoever has the pid now.
    process->signal(SIGKILL);
  }());
}

TEST(SpawnedProcess, ChildrenSeeOnlyTheirStandardDescriptors) {
  // A descriptor of ours that is inheritable all the same.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  runBlocking([]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const auto process = ProcessLauncher::launch(
        executor, shell("ls /proc/$$/fd; exec 0<&-; read x"), "/", plainEnvironment);
    const Transcript transcript = co_await transcriptOf(*process);
    EXPECT_EQ(transcript.output.substr(0, 6), "0\n1\n2\n");
    EXPECT_EQ(transcript.output.find('3'), std::string::npos) << transcript.output;
  }());
  ::close(leaky);
}

TEST(SpawnedProcess, PipeModeReadsNullAndCanDropErrors) {
  runBlocking([]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const auto reader = ProcessLauncher::launch(executor, {"/bin/cat"}, "/", plainEnvironment);
    EXPECT_EQ(co_await reader->waitForExit(), ExitStatus::exited(0));

    const auto both =
        ProcessLauncher::launch(executor, shell("echo out; echo err >&2"), "/", plainEnvironment);
    EXPECT_EQ((co_await transcriptOf(*both)).output, "out\nerr\n");
    const auto quiet = ProcessLauncher::launch(executor, shell("echo out; echo err >&2"), "/",
                                               plainEnvironment, true);
    EXPECT_EQ((co_await transcriptOf(*quiet)).output, "out\n");

    // Exactly the given environment, nothing of ours.
    const auto environment =
        ProcessLauncher::launch(executor, {"/usr/bin/env"}, "/tmp", Environment{{"ONLY", "this"}});
    EXPECT_EQ((co_await transcriptOf(*environment)).output, "ONLY=this\n");

    EXPECT_THROW(co_await reader->write("x"), PierwickError);
    try {
      reader->resize(80, 24);
      ADD_FAILURE();
    } catch (const PierwickError& error) {
      EXPECT_EQ(error.message(), "this process has no terminal");
    }
    try {
      co_await reader->write("x");
    } catch (const PierwickError& error) {
      EXPECT_EQ(error.message(), "this process has no terminal input");
    }
  }());
}

TEST(SpawnedProcess, OutputIsBoundedUntilTheConsumerReadsAndDrainedOnceItHasGone) {
  runBlocking([]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    // Four times what the queue and the pipe together hold.
    const auto throttled = ProcessLauncher::launch(
        executor, {"/usr/bin/head", "-c", "4194304", "/dev/zero"}, "/", plainEnvironment);
    EXPECT_FALSE(exitsWithin(throttled->pid(), 500));
    EXPECT_EQ((co_await transcriptOf(*throttled)).output.size(), 4194304U);

    const auto abandoned = ProcessLauncher::launch(
        executor, {"/usr/bin/head", "-c", "4194304", "/dev/zero"}, "/", plainEnvironment);
    abandoned->stopListening();
    EXPECT_TRUE(exitsWithin(abandoned->pid(), 60000));
  }());
}

asio::awaitable<void> showsTerminalSize(std::optional<std::string> helperPath) {
  const auto executor = co_await asio::this_coro::executor;
  const auto process =
      ProcessLauncher::launchWithTerminal(executor, {"/bin/stty", "size"}, "/", plainEnvironment,
                                          std::nullopt, RunID::random(), helperPath);
  const Transcript transcript = co_await transcriptOf(*process);
  EXPECT_EQ(transcript.output, "40 120\r\n");
  EXPECT_EQ(transcript.exit, ExitStatus::exited(0));
}

TEST(SpawnedProcess, TerminalChildrenGetA120By40Terminal) {
  ASSERT_TRUE(SpawnHelper::location()) << "pierwick-spawn belongs beside the test program";
  for (const std::optional<std::string>& helper :
       {SpawnHelper::location(), std::optional<std::string>()}) {
    runBlocking(showsTerminalSize(helper));
  }
}

TEST(SpawnedProcess, TerminalTakesInputResizeAndEcho) {
  runBlocking([]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const auto process = ProcessLauncher::launchWithTerminal(
        executor, shell("read a; echo \"got $a\"; read b; stty size; tty"), "/", plainEnvironment,
        std::nullopt, RunID::random());
    co_await process->write("");
    co_await process->write("one\n");
    // The terminal echoes "one" and the shell answers before echo goes off.
    std::string output;
    while (output.find("got one\r\n") == std::string::npos) {
      const std::optional<RunSignal> signal = co_await process->next();
      if (!signal || !std::holds_alternative<RunOutput>(*signal)) {
        ADD_FAILURE() << output;
        co_return;
      }
      output += std::get<RunOutput>(*signal).bytes;
    }
    process->setEcho(false);
    process->resize(100, 30);
    co_await process->write("two\n");
    output += (co_await transcriptOf(*process)).output;
    EXPECT_THAT(output, HasSubstr("one\r\ngot one\r\n30 100\r\n/dev/pts/"));
    EXPECT_EQ(output.find("two"), std::string::npos);
    EXPECT_THROW(process->resize(80, 24), PierwickError);
  }());
}

// Far more input than a terminal holds, for a child that reads nothing until the test opens its
// gate: the write waits on the descriptor while the executor goes on with other work, and every
// byte arrives once the child reads.
TEST(SpawnedProcess, InputBeyondWhatTheTerminalHoldsWaitsForTheReader) {
  test::TempDir folder;
  const std::string gate = (folder.path() / "gate").string();
  runBlocking([](std::string gatePath) -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    constexpr std::size_t inputSize = 4 * 1024 * 1024;
    const auto process = ProcessLauncher::launchWithTerminal(
        executor,
        shell("stty raw -echo; echo ready; while [ ! -e '" + gatePath +
              "' ]; do sleep 0.01; done; head -c " + std::to_string(inputSize) + " | wc -c"),
        "/", plainEnvironment, std::nullopt, RunID::random());
    std::string output;
    while (output.find("ready") == std::string::npos) {
      const std::optional<RunSignal> signal = co_await process->next();
      if (!signal || !std::holds_alternative<RunOutput>(*signal)) {
        ADD_FAILURE() << output;
        co_return;
      }
      output += std::get<RunOutput>(*signal).bytes;
    }

    const Task<void> writing(executor, process->write(std::string(inputSize, 'x')));
    for (int turn = 0; turn < 10; ++turn) {
      co_await asio::post(executor, asio::use_awaitable);
    }
    EXPECT_FALSE(writing.isFinished());

    std::ofstream{gatePath};
    co_await writing.result();
    EXPECT_THAT((co_await transcriptOf(*process)).output, HasSubstr(std::to_string(inputSize)));
  }(gate));
}

TEST(ProcessLauncher, ReportsLaunchFailuresInTheirOwnWords) {
  runBlocking([]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const auto failure = [&](std::vector<std::string> argv, std::string cwd,
                             std::optional<SandboxSpec> sandbox,
                             std::optional<std::string> helper) -> PierwickError {
      try {
        ProcessLauncher::launch(executor, argv, cwd, plainEnvironment, false, sandbox, helper);
      } catch (const PierwickError& error) {
        return error;
      }
      ADD_FAILURE() << "launched";
      return PierwickError(PierwickError::Code::busy, "");
    };
    const SandboxSpec sandbox{AppID::random(), "/tmp/some profile.sb", ""};

    EXPECT_EQ(failure({}, "/", {}, {}).message(), "empty command");
    const PierwickError missing = failure({"/no/such/program"}, "/", {}, {});
    EXPECT_EQ(missing.message(), "could not start /no/such/program: no such executable");
    EXPECT_EQ(missing.details().at("executable"), "/no/such/program");
    EXPECT_EQ(failure({"/etc/passwd"}, "/", {}, {}).message(),
              "could not start /etc/passwd: no such executable");
    // With a sandbox the pre-check tests the program behind the helper too.
    EXPECT_EQ(failure({"/no/echo"}, "/", sandbox, SpawnHelper::location()).message(),
              "could not start /no/echo: no such executable");

    const PierwickError noFolder = failure({"/bin/true"}, "/no/such/folder", {}, {});
    EXPECT_EQ(noFolder.message(), "could not start /bin/true: No such file or directory");
    EXPECT_EQ(noFolder.details().at("cwd"), "/no/such/folder");
    EXPECT_EQ(noFolder.details().at("errno"), std::to_string(ENOENT));

    const PierwickError noHelper = failure({"/bin/echo"}, "/", sandbox, std::nullopt);
    EXPECT_EQ(noHelper.code(), PierwickError::Code::sandboxUnavailable);
    // Without a sandbox the same start goes directly.
    const auto direct = ProcessLauncher::launch(
        executor, {"/bin/echo", "hi"}, "/", plainEnvironment, false, std::nullopt, std::nullopt);
    EXPECT_EQ((co_await transcriptOf(*direct)).output, "hi\n");
  }());
}

}  // namespace
}  // namespace pierwick
