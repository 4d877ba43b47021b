// Ordinary programs still work in the sandbox: what apps from GitHub do every day, run the way
// the engine runs them, as the test's user and, under root, again as an ordinary user.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/testing/run_blocking.h"
#include "spawn-helper/sandbox/sandboxed_app_fixture.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using test::SandboxedApp;
using test::SandboxedRun;

bool installed(const char* program) { return access(program, X_OK) == 0; }

TEST(SandboxedPrograms, RunPipelinesAndPythonMultiprocessing) {
  SandboxedApp app;
  const SandboxedRun pipeline = app.shell("printf 'a\\nb\\n' | sort -r | tr a-z A-Z");
  EXPECT_EQ(pipeline.output, "B\nA\n");
  if (!installed("/usr/bin/python3")) {
    GTEST_SKIP() << "python3 is not installed";
  }
  // Multiprocessing needs shared memory (semaphores in /dev/shm) and System V-free IPC.
  const SandboxedRun pool =
      app.run({"/usr/bin/python3", "-c",
               "import multiprocessing as m\n"
               "def square(x): return x * x\n"
               "if __name__ == '__main__':\n"
               "    with m.Pool(2) as pool: print(pool.map(square, [1, 2, 3]))\n"});
  EXPECT_EQ(pool.status, ExitStatus::exited(0)) << pool.output;
  EXPECT_EQ(pool.output, "[1, 4, 9]\n");
}

TEST(SandboxedPrograms, MakeTerminalsOfTheirOwn) {
  if (!installed("/usr/bin/script")) {
    GTEST_SKIP() << "script is not installed";
  }
  SandboxedApp app;
  const SandboxedRun run =
      app.run({"/usr/bin/script", "-qc", "test -t 0 && echo on-a-terminal", "/dev/null"});
  EXPECT_EQ(run.status, ExitStatus::exited(0)) << run.output;
  EXPECT_NE(run.output.find("on-a-terminal"), std::string::npos) << run.output;
}

// Ctrl-C typed into a service's terminal reaches the program, not only the helper around it.
TEST(SandboxedPrograms, HearCtrlCOnTheirTerminal) {
  SandboxedApp app;
  const auto body = [](SandboxSpec sandbox, Environment environment,
                       std::string folder) -> asio::awaitable<std::string> {
    const auto executor = co_await asio::this_coro::executor;
    const std::vector<std::string> argv = {
        "/bin/sh", "-c",
        "trap 'echo interrupted; exit 7' INT; echo ready; while :; do sleep 1; done"};
    const auto process = ProcessLauncher::launchWithTerminal(
        executor, argv, folder, environment, sandbox, RunID::random(), PIERWICK_SPAWN_PROGRAM);
    std::string output;
    bool interrupted = false;
    std::optional<ExitStatus> status;
    while (auto signal = co_await process->next()) {
      if (const auto* chunk = std::get_if<RunOutput>(&*signal)) {
        output += chunk->bytes;
        if (!interrupted && output.find("ready") != std::string::npos) {
          interrupted = true;
          co_await process->write("\x03");
        }
      } else if (const auto* exit = std::get_if<RunExit>(&*signal)) {
        status = exit->status;
      }
    }
    EXPECT_EQ(status, ExitStatus::exited(7)) << output;
    co_return output;
  };
  const std::string output =
      test::runBlocking(body(app.sandbox(), app.environment(), app.folder()));
  EXPECT_NE(output.find("interrupted"), std::string::npos) << output;
}

TEST(SandboxedPrograms, ServeOnTheLoopbackToTheOutside) {
  if (!installed("/usr/bin/python3")) {
    GTEST_SKIP() << "python3 serves";
  }
  SandboxedApp app;
  // The server says its port through a FIFO in its folder once it listens.
  const std::string ready = app.folder() + "/ready";
  ASSERT_EQ(mkfifo(ready.c_str(), 0666), 0);
  std::string reply;
  std::thread client([&] {
    std::ifstream fifo(ready);
    int port = 0;
    fifo >> port;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      char buffer[64] = {};
      const ssize_t count = read(fd, buffer, sizeof buffer);
      reply.assign(buffer, count > 0 ? static_cast<std::size_t>(count) : 0);
    }
    close(fd);
  });
  const SandboxedRun run = app.run({"/usr/bin/python3", "-c",
                                    "import socket\n"
                                    "s = socket.socket()\n"
                                    "s.bind(('127.0.0.1', 0))\n"
                                    "s.listen(1)\n"
                                    "open('ready', 'w').write(str(s.getsockname()[1]) + '\\n')\n"
                                    "c, _ = s.accept()\n"
                                    "c.sendall(b'hello from inside')\n"});
  client.join();
  EXPECT_EQ(run.status, ExitStatus::exited(0)) << run.output;
  EXPECT_EQ(reply, "hello from inside");
}

TEST(SandboxedPrograms, UseGitAndNpmInTheirOwnPlaces) {
  SandboxedApp app;
  const SandboxedRun git = app.shell(
      "git init -q . && git -c user.name=a -c user.email=a@b commit -q --allow-empty "
      "-m first && git log --format=%s");
  EXPECT_EQ(git.output, "first\n");
  if (!installed("/usr/bin/npm")) {
    GTEST_SKIP() << "npm is not installed";
  }
  // npm keeps its cache in the home folder the app is given.
  const SandboxedRun npm = app.run({"/usr/bin/npm", "cache", "verify"});
  EXPECT_EQ(npm.status, ExitStatus::exited(0)) << npm.output;
  EXPECT_TRUE(fs::is_directory(app.environment().at("HOME") + "/.npm/_cacache")) << npm.output;
}

TEST(SandboxedProgramsAsAnOrdinaryUser, Work) {
  std::string output;
  const std::optional<bool> passed = test::passesAsOrdinaryUser("SandboxedPrograms.*", output);
  if (!passed) {
    GTEST_SKIP() << "runs the suite again as an ordinary user when started as root";
  }
  EXPECT_TRUE(*passed) << output;
}

}  // namespace
}  // namespace pierwick
