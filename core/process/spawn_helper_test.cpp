// Tests of pierwick-spawn's command line, exit codes and messages, run as a real program, and of
// the argument vectors the engine builds for it.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/process/process_launcher.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using test::runBlocking;

const std::string usageLine =
    "usage: pierwick-spawn [--sandbox <profile file>] [--no-tty] [--environment-fd <n>] [--] "
    "program [args...]\n";

struct Outcome {
  std::string output;
  std::optional<ExitStatus> status;
};

asio::awaitable<Outcome> run(std::vector<std::string> argv, std::string cwd,
                             Environment environment = {{"PATH", "/usr/bin:/bin"}}) {
  const auto executor = co_await asio::this_coro::executor;
  const auto process = ProcessLauncher::launch(executor, argv, cwd, environment);
  Outcome outcome;
  outcome.status = co_await process->waitForExit(
      [&outcome](std::string_view bytes) { outcome.output += bytes; });
  co_return outcome;
}

// Runs the helper with `arguments` in pipe mode, through env so that the launcher's own checks
// of a helper command line stay out of the way.
Outcome runHelper(std::vector<std::string> arguments, std::string cwd = "/") {
  std::vector<std::string> argv{"/usr/bin/env", *SpawnHelper::location()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runBlocking(run(std::move(argv), std::move(cwd)));
}

// A profile the helper applies (it allows everything), padded with a comment to `size` bytes.
std::string profileOfSize(const test::TempDir& folder, std::size_t size) {
  const std::string path = (folder.path() / ("profile-" + std::to_string(size) + ".sb")).string();
  const std::string rules = "(version 1)\n(allow default)\n";
  std::ofstream(path) << rules << std::string(size - rules.size(), ';');
  return path;
}

TEST(PierwickSpawn, RefusesMalformedCommandLinesWithItsUsage) {
  ASSERT_TRUE(SpawnHelper::location());
  const std::vector<std::vector<std::string>> malformed = {
      {},
      {"--"},
      {"--no-tty"},
      {"--no-tty", "--"},
      {"--sandbox"},
      {"--verbose", "/bin/true"},
      {"-", "/bin/true"},
      // Two profiles would leave it open which one holds.
      {"--sandbox", "/a.sb", "--sandbox", "/b.sb", "/bin/true"},
      {"--environment-fd", "three", "/bin/true"},
  };
  for (const std::vector<std::string>& arguments : malformed) {
    const Outcome outcome = runHelper(arguments);
    EXPECT_EQ(outcome.status, ExitStatus::exited(64));
    EXPECT_EQ(outcome.output, usageLine);
  }
}

TEST(PierwickSpawn, ExecutesTheProgramWithItsArguments) {
  // Options after the program are the program's; without a terminal the claim is reported and
  // the run goes on.
  const Outcome plain = runHelper({"--no-tty", "/bin/echo", "--no-tty", "-n", "x"});
  EXPECT_EQ(plain.status, ExitStatus::exited(0));
  EXPECT_EQ(plain.output, "--no-tty -n x\n");

  const Outcome noTerminal = runHelper({"/bin/sh", "-c", "exit 5"});
  EXPECT_EQ(noTerminal.status, ExitStatus::exited(5));
  EXPECT_TRUE(noTerminal.output.starts_with("pierwick-spawn: could not claim the terminal: "))
      << noTerminal.output;
}

TEST(PierwickSpawn, ReportsProgramsItCannotExecuteWith127) {
  test::TempDir folder;
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--no-tty", "--", "-dash"}, "pierwick-spawn: -dash: No such file or directory\n"},
      // A bare name is looked up in the working folder only, never along PATH.
      {{"--no-tty", "echo"}, "pierwick-spawn: echo: No such file or directory\n"},
      {{"--no-tty", "/etc/passwd"}, "pierwick-spawn: /etc/passwd: Permission denied\n"},
  };
  for (const auto& [arguments, message] : cases) {
    const Outcome outcome = runHelper(arguments, folder.path().string());
    EXPECT_EQ(outcome.status, ExitStatus::exited(127));
    EXPECT_EQ(outcome.output, message);
  }
}

TEST(PierwickSpawn, ReadsProfilesUpTo256KiBAndRefusesLarger) {
  test::TempDir folder;
  const Outcome fits =
      runHelper({"--sandbox", profileOfSize(folder, 262144), "--no-tty", "--", "/bin/echo", "ran"});
  EXPECT_EQ(fits.status, ExitStatus::exited(0));
  EXPECT_EQ(fits.output, "ran\n");

  const Outcome tooLarge =
      runHelper({"--sandbox", profileOfSize(folder, 262145), "--no-tty", "/bin/echo", "ran"});
  EXPECT_EQ(tooLarge.status, ExitStatus::exited(126));
  EXPECT_EQ(tooLarge.output, "pierwick-spawn: sandbox: profile too large\n");

  const Outcome missing = runHelper({"--sandbox", "/no/profile.sb", "--no-tty", "/bin/echo"});
  EXPECT_EQ(missing.status, ExitStatus::exited(126));
  EXPECT_EQ(missing.output, "pierwick-spawn: sandbox: /no/profile.sb: No such file or directory\n");

  const Outcome folderProfile = runHelper({"--sandbox", "/", "--no-tty", "/bin/echo"});
  EXPECT_EQ(folderProfile.status, ExitStatus::exited(126));
  EXPECT_EQ(folderProfile.output, "pierwick-spawn: sandbox: /: could not read the profile\n");
}

TEST(PierwickSpawn, GivesItsTerminalToTheProgram) {
  runBlocking([]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    // `tty` names the terminal on its input; the shell's job control needs it to be the
    // controlling terminal with the program's group in the foreground.
    const auto process = ProcessLauncher::launchWithTerminal(
        executor, {"/bin/sh", "-c", "tty; ps -o tpgid= -o pgid= -p $$ | tr -s ' '"}, "/",
        Environment{}, std::nullopt, RunID::random());
    std::string output;
    EXPECT_EQ(co_await process->waitForExit([&output](std::string_view bytes) { output += bytes; }),
              ExitStatus::exited(0));
    EXPECT_TRUE(output.starts_with("/dev/pts/")) << output;
    const std::string group = std::to_string(process->pid());
    EXPECT_NE(output.find(group + " " + group), std::string::npos) << output;
  }());
}

// Started again by SpawnHelperLocation below, with an environment of its choosing.
TEST(SpawnHelperChild, PrintsTheLocation) {
  if (std::getenv("PIERWICK_TEST_PRINT_HELPER") == nullptr) {
    GTEST_SKIP() << "started by SpawnHelperLocation.HonoursAnExecutableChosenByTheEnvironment";
  }
  std::printf("location=%s\n", SpawnHelper::location().value_or("none").c_str());
}

TEST(SpawnHelperLocation, HonoursAnExecutableChosenByTheEnvironment) {
  test::TempDir folder;
  const std::string chosen = (folder.path() / "my helper").string();
  std::filesystem::copy_file(*SpawnHelper::location(), chosen);
  const std::string plainFile = (folder.path() / "plain").string();
  std::ofstream(plainFile) << "#!/bin/sh\n";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::pair<std::string, std::string> cases[] = {
      {chosen, chosen},
      {(folder.path() / "missing").string(), *SpawnHelper::location()},
      {plainFile, *SpawnHelper::location()},  // not executable
  };
  for (const auto& [variable, location] : cases) {
    const Outcome outcome = test::runBlocking(
        run({self, "--gtest_filter=SpawnHelperChild.*"}, "/",
            {{"PIERWICK_TEST_PRINT_HELPER", "1"}, {"PIERWICK_SPAWN_HELPER", variable}}));
    EXPECT_NE(outcome.output.find("location=" + location + "\n"), std::string::npos)
        << outcome.output;
  }
}

TEST(SpawnHelperArgv, PutsTheHelperAndItsOptionsInFront) {
  const std::vector<std::string> program{"/bin/echo", "hi"};
  const SandboxSpec sandbox{AppID::random(), "/state/my profile.sb", ""};
  const std::optional<std::string> helper = "/opt/pierwick-spawn";
  using Vector = std::vector<std::string>;

  EXPECT_EQ(SpawnHelper::argv(program, std::nullopt, false, std::nullopt), program);
  EXPECT_EQ(SpawnHelper::argv(program, std::nullopt, true, helper), program);
  EXPECT_EQ(SpawnHelper::argv(program, std::nullopt, false, helper),
            (Vector{"/opt/pierwick-spawn", "--environment-fd", "3", "/bin/echo", "hi"}));
  EXPECT_EQ(SpawnHelper::argv(program, sandbox, false, std::nullopt), std::nullopt);
  EXPECT_EQ(SpawnHelper::argv(program, sandbox, false, helper),
            (Vector{"/opt/pierwick-spawn", "--environment-fd", "3", "--sandbox",
                    "/state/my profile.sb", "--", "/bin/echo", "hi"}));
  EXPECT_EQ(SpawnHelper::argv(program, sandbox, true, helper),
            (Vector{"/opt/pierwick-spawn", "--environment-fd", "3", "--sandbox",
                    "/state/my profile.sb", "--no-tty", "--", "/bin/echo", "hi"}));
  EXPECT_EQ(SpawnHelper::argv({}, std::nullopt, false, helper),
            (Vector{"/opt/pierwick-spawn", "--environment-fd", "3"}));

  EXPECT_EQ(SpawnHelper::programAfterOptions({"/h/pierwick-spawn", "--environment-fd", "3",
                                              "--sandbox", "--no-tty", "--no-tty", "/bin/x", "-a"}),
            "/bin/x");
  EXPECT_EQ(SpawnHelper::programAfterOptions({"/h/pierwick-spawn", "--", "-x"}), "-x");
  EXPECT_EQ(SpawnHelper::programAfterOptions({"/h/pierwick-spawn", "--no-tty"}), "");
}

}  // namespace
}  // namespace pierwick
