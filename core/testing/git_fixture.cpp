#include "core/testing/git_fixture.h"

#include <gtest/gtest.h>

#include "core/testing/program_run.h"

namespace pierwick::test {

Environment gitFixtureEnvironment(const std::filesystem::path& home) {
  return {{"PATH", "/usr/bin:/bin"},
          {"HOME", home.string()},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_AUTHOR_NAME", "Test"},
          {"GIT_AUTHOR_EMAIL", "test@example.com"},
          {"GIT_COMMITTER_NAME", "Test"},
          {"GIT_COMMITTER_EMAIL", "test@example.com"}};
}

std::string git(const std::filesystem::path& folder, std::vector<std::string> arguments,
                const std::filesystem::path& home) {
  arguments.insert(arguments.begin(), "/usr/bin/git");
  const ProgramRun run = runProgram(arguments, folder.string(), gitFixtureEnvironment(home));
  EXPECT_TRUE(run.succeeded()) << arguments[1] << ": " << run.output;
  return run.output.substr(0, run.output.find('\n'));
}

}  // namespace pierwick::test
