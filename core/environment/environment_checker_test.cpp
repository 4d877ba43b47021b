#include "core/environment/environment_checker.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/cancellation.h"
#include "core/base/task.h"
#include "core/testing/file_contents.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"
#include "core/testing/until.h"

namespace pierwick {
namespace {

using test::TempDir;

void put(const std::filesystem::path& file, std::string_view text, bool executable = false) {
  std::filesystem::create_directories(file.parent_path());
  test::writeFile(file, text);
  if (executable) {
    ::chmod(file.c_str(), 0755);
  }
}

// A project with a Node pin shared by two folders, a Python floor, a moving Ruby, a pnpm range
// and an env file short of its template; a home whose login profile puts fake tools on PATH; and
// a "bash" that notes each start in a log before it runs the real one.
class EnvironmentCheckerTest : public ::testing::Test {
protected:
  EnvironmentCheckerTest() {
    put(project() / ".nvmrc", "20\n");
    put(project() / "api/pyproject.toml", "requires-python = \">=3.13\"\n");
    put(project() / "web/.ruby-version", "system\n");
    put(project() / "web/package.json", R"({"engines":{"pnpm":">=8"}})");
    put(project() / ".env.example", "A=1\nB=2\n");
    put(project() / ".env", "A=1\n");
    put(home() / "bin/node", "#!/bin/sh\necho v20.11.1\n", true);
    put(home() / "bin/python3", "#!/bin/sh\necho Python 3.12.1\n", true);
    put(home() / "bin/ruby", "#!/bin/sh\necho ruby 3.3.0\n", true);
    profile("");
    put(shell(), "#!/bin/sh\necho start >> '" + log().string() + "'\nexec /bin/bash \"$@\"\n",
        true);
    std::filesystem::create_directories(home() / ".pyenv/versions/3.11.4");

    AppConfig config("shop", {});
    config.shell = ShellMode::login;
    ServiceConfig web("web", "npm start");
    ServiceConfig api("api", "uvicorn app:main");
    api.cwd = "api";
    ServiceConfig assets("assets", "pnpm dev");
    assets.cwd = "web";
    ServiceConfig again("api", "duplicate name");
    again.cwd = "web";
    config.services = {web, api, assets, again};
    inputs_ = EnvironmentInputs::make(
        std::nullopt, project().string(), config, true,
        {{"HOME", home().string()}, {"PATH", "/usr/bin:/bin"}, {"SHELL", shell().string()}},
        AppOrigin::local);
    checker_.installed = InstalledVersions{home().string(), {}};
    checker_.now = [this] { return Date(std::chrono::seconds(++clockSeconds_)); };
  }

  void profile(const std::string& extra) {
    put(home() / ".bash_profile",
        "export PATH=\"" + (home() / "bin").string() + ":/usr/bin:/bin\"\n" + extra);
  }

  EnvironmentReport check(std::optional<EnvironmentReport> previous = std::nullopt) {
    return test::runBlocking(checker_.check(inputs_, std::move(previous)));
  }

  std::size_t shellStarts() const {
    return std::filesystem::exists(log())
               ? test::contentOf(log()).size() / std::string("start\n").size()
               : 0;
  }

  std::filesystem::path project() const { return dir_.path() / "project"; }
  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path shell() const { return dir_.path() / "shells/bash"; }
  std::filesystem::path log() const { return dir_.path() / "starts.log"; }

  TempDir dir_;
  EnvironmentInputs inputs_;
  EnvironmentChecker checker_;
  long clockSeconds_ = 1000;
};

std::vector<std::string> titles(const EnvironmentReport& report) {
  std::vector<std::string> found;
  for (const HealthRow& row : report.rows) {
    found.push_back(std::string(rawValue(row.status)) + " " + row.title);
  }
  return found;
}

TEST_F(EnvironmentCheckerTest, ChecksEveryFolderThroughItsLoginShell) {
  const EnvironmentReport report = check();
  EXPECT_EQ(titles(report),
            (std::vector<std::string>{
                "pass Node 20.11.1",
                "warn Python 3.12.1 active, project wants >=3.13",
                "warn pnpm not found, project wants >=8",
                "unchecked Ruby: system isn't checked (system isn't a fixed version)",
                "warn 1 key missing in .env",
            }));
  EXPECT_EQ(report.rows[0].folder, ".");
  EXPECT_EQ(report.rows[0].alsoFolders, (std::vector<std::string>{"api", "web"}));
  EXPECT_EQ(report.rows[1].hint, "No installed Python matches >=3.13.");
  EXPECT_EQ(report.rows[2].hint, std::nullopt);
  EXPECT_EQ(report.rows[4].detail, "B");
  EXPECT_EQ(report.serviceFolders,
            (std::map<std::string, std::string>{{"web", "."}, {"api", "api"}, {"assets", "web"}}));
  EXPECT_FALSE(report.stale);
  EXPECT_EQ(report.checkedAt, Date(std::chrono::seconds(1001)));
  EXPECT_EQ(report.inputsHash, checker_.plan(inputs_).inputsHash);
  EXPECT_EQ(shellStarts(), 3u);
}

TEST_F(EnvironmentCheckerTest, ReusesAFittingReportWithoutAShell) {
  const EnvironmentReport first = check();
  const std::size_t starts = shellStarts();
  EXPECT_EQ(check(first), first);
  EXPECT_EQ(shellStarts(), starts);

  EnvironmentReport stale = first;
  stale.stale = true;
  const EnvironmentReport again = check(stale);
  EXPECT_EQ(shellStarts(), starts * 2);
  EXPECT_FALSE(again.stale);
  EXPECT_GT(again.checkedAt, first.checkedAt);

  put(project() / ".nvmrc", "18\n");
  EXPECT_EQ(check(first).rows[0].title, "Node 20.11.1 active, project wants 18");
}

TEST_F(EnvironmentCheckerTest, ATimeoutKeepsTheLastRowsAndMarksTheReportStale) {
  const EnvironmentReport first = check();
  profile("sleep 600\n");
  checker_.probe.timeout = Duration::milliseconds(200);
  put(project() / ".env", "A=1\nB=2\n");

  const EnvironmentReport carried = check(first);
  EXPECT_TRUE(carried.stale);
  EXPECT_EQ(titles(carried),
            (std::vector<std::string>{
                "pass Node 20.11.1",
                "warn Python 3.12.1 active, project wants >=3.13",
                "warn pnpm not found, project wants >=8",
                "unchecked Ruby: system isn't checked (system isn't a fixed version)",
                "pass .env has every key in .env.example",
            }));
  EXPECT_EQ(carried.rows[0].alsoFolders, first.rows[0].alsoFolders);

  // Without earlier rows the timeout itself is reported, and nothing is stale.
  const EnvironmentReport fresh = check();
  EXPECT_FALSE(fresh.stale);
  EXPECT_EQ(fresh.rows[0].title, "Couldn't check Node: shell startup timed out (0 s)");
  EXPECT_EQ(fresh.rows[0].status, HealthStatus::error);
  EXPECT_EQ(fresh.rows[0].alsoFolders, (std::vector<std::string>{"api", "web"}));
}

TEST_F(EnvironmentCheckerTest, AnAppFromGitHubWithoutItsSandboxStartsNoShell) {
  inputs_.origin = AppOrigin::github;
  const EnvironmentReport report = check();
  EXPECT_EQ(shellStarts(), 0u);
  for (const HealthRow& row : report.rows) {
    if (row.kind == HealthRowKind::version) {
      EXPECT_EQ(row.status, HealthStatus::error);
      EXPECT_TRUE(row.title.ends_with(
          ": Pierwick can't run apps from GitHub safely on this computer: its sandbox isn't "
          "working."))
          << row.title;
    }
  }
  EXPECT_EQ(report.rows.front().title,
            "Couldn't check Node: Pierwick can't run apps from GitHub safely on this computer: its "
            "sandbox isn't working.");
}

TEST_F(EnvironmentCheckerTest, NoTargetsGivesOnlyEnvRows) {
  inputs_.targets.clear();
  const EnvironmentReport report = check();
  EXPECT_EQ(titles(report), std::vector<std::string>{"warn 1 key missing in .env"});
  EXPECT_EQ(shellStarts(), 0u);
}

// Cancels a check once its first shell has started; true when the check ended by throwing the
// cancellation rather than returning a report.
asio::awaitable<bool> cancelOnceAShellRuns(EnvironmentChecker checker, EnvironmentInputs inputs,
                                           std::filesystem::path log) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const Task<EnvironmentReport> running(executor, checker.check(std::move(inputs), std::nullopt));
  auto started = [log] { return std::filesystem::exists(log); };
  co_await test::until(started);
  running.cancel();
  std::exception_ptr failure;
  try {
    co_await running.result();
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failure != nullptr&& isCancellation(failure);
}

TEST_F(EnvironmentCheckerTest, ACancelledCheckStopsItsShellsAndReturnsNoReport) {
  profile("sleep 600\n");
  EXPECT_TRUE(test::runBlocking(cancelOnceAShellRuns(checker_, inputs_, log())));
}

}  // namespace
}  // namespace pierwick
